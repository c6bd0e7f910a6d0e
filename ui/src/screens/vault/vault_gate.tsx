// The whole window while the vault is not unlocked: create it on first run, else unlock it.
import { useState, type FormEvent } from 'react';
import { KeyRound } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { Button, ErrorBox, FieldLabel, TextInput } from '../../widgets/controls';
import { checkNewPassword } from './password_rules';

export function VaultGate() {
  const { t } = useTranslation('credentials');
  const status = useApp((s) => s.vaultStatus);
  const busy = useApp((s) => s.vaultBusy);
  const storeError = useApp((s) => s.error);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [localError, setLocalError] = useState<string | null>(null);

  if (status === 'unknown') {
    return (
      <div className="z-gate" data-testid="vault-gate">
        <div className="z-stack">
          <p className="z-gate-loading">{t('vaultGate.loading')}</p>
          {/* A failed status query would otherwise leave the operator waiting with no reason. */}
          <ErrorBox text={storeError} />
        </div>
      </div>
    );
  }
  const create = status === 'uninitialized';

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || password === '') return;
    setLocalError(null);
    if (create) {
      const problem = checkNewPassword(password, confirmation);
      if (problem === 'tooShort') return setLocalError(t('vaultGate.errors.tooShort'));
      if (problem === 'mismatch') return setLocalError(t('vaultGate.errors.mismatch'));
      void useApp.getState().vaultSetup(password);
    } else {
      void useApp.getState().vaultUnlock(password);
    }
  };

  return (
    <div className="z-gate" data-testid="vault-gate" data-mode={create ? 'create' : 'unlock'}>
      <form className="z-gate-card" onSubmit={submit}>
        <div className="z-gate-icon">
          <KeyRound size={22} />
        </div>
        <h1 className="z-gate-title">{create ? t('vaultGate.createTitle') : t('vaultGate.unlockTitle')}</h1>
        <p className="z-gate-subtitle">{create ? t('vaultGate.createSubtitle') : t('vaultGate.unlockSubtitle')}</p>
        <div className="z-stack">
          <div>
            <FieldLabel htmlFor="vault-password">{t('vaultGate.masterPassword')}</FieldLabel>
            <TextInput
              id="vault-password"
              type="password"
              autoFocus
              autoComplete={create ? 'new-password' : 'current-password'}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
          {create && (
            <div>
              <FieldLabel htmlFor="vault-confirm">{t('vaultGate.confirmPassword')}</FieldLabel>
              <TextInput
                id="vault-confirm"
                type="password"
                autoComplete="new-password"
                value={confirmation}
                onChange={(e) => setConfirmation(e.target.value)}
              />
            </div>
          )}
          <ErrorBox text={localError ?? storeError} />
          <Button type="submit" variant="primary" disabled={busy || password === ''}>
            {busy ? t('vaultGate.workingButton') : create ? t('vaultGate.createButton') : t('vaultGate.unlockButton')}
          </Button>
        </div>
      </form>
    </div>
  );
}
