// The choice between several stored credentials of a machine. It has no cancel: it stays until a
// credential is picked or its tab goes away. Used by the terminal and the file browser.
import { useTranslation } from 'react-i18next';
import type { Credential } from '../../core/types';

export function CredentialPicker({ credentials, onPick }: { credentials: Credential[]; onPick: (c: Credential) => void }) {
  const { t } = useTranslation('credentials');
  return (
    <div className="z-picker" data-testid="credential-picker">
      <div className="z-picker-card" role="dialog" aria-label={t('credentialPicker.title')}>
        <h3 className="z-picker-title">{t('credentialPicker.title')}</h3>
        {credentials.map((c) => (
          <button key={c.id} type="button" className="z-picker-item" onClick={() => onPick(c)}>
            <span className="z-picker-user">{c.username}</span>
            <span className="z-cred-badge">
              {c.secret_type === 'ssh_key' ? t('credentialPicker.secretTypeLabel.sshKey') : t('credentialPicker.secretTypeLabel.password')}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}
