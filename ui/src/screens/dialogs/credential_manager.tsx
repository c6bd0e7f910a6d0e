// The credential manager of one machine: its stored SSH credentials (never their secrets), delete
// with a question, and a form to add one. Stays open after each change.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import type { Credential, Vm } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { FormFooter } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { CredentialFields, emptyDraft } from './credential_fields';
import './dialogs.css';

export function CredentialManager({ vm, onClose }: { vm: Pick<Vm, 'id' | 'name'>; onClose: () => void }) {
  const core = useCore();
  const { t } = useTranslation(['credentials']);
  const [list, setList] = useState<Credential[] | null>(null);
  const [draft, setDraft] = useState(emptyDraft());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      setList(await core.listCredentials(vm.id));
    } catch (e) {
      useApp.getState().setError(errorText(e));
    }
  }, [core, vm.id]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const remove = async (c: Credential) => {
    const ok = await askConfirm({
      title: t('credentialManager.deleteConfirm.title'),
      message: t('credentialManager.deleteConfirm.message', { username: c.username, vm: vm.name }),
      confirmLabel: t('credentialManager.deleteConfirm.confirmLabel'),
      danger: true,
    });
    if (!ok) return;
    try {
      await core.deleteCredential(c.id);
      notify.success(t('credentialManager.toasts.deleted'));
      await reload();
    } catch (e) {
      useApp.getState().setError(errorText(e));
    }
  };

  const disabled = saving || draft.username.trim() === '' || draft.secret === '';
  const add = async () => {
    if (disabled) return;
    setError(null);
    setSaving(true);
    try {
      const username = draft.username.trim();
      await core.addCredential(vm.id, username, draft.secret, draft.secretType, draft.passphrase);
      notify.success(t('credentialManager.toasts.saved', { username }));
      setDraft(emptyDraft(draft.secretType));
      await reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <ModalDialog title={t('credentialManager.title', { vm: vm.name })} description={t('credentialManager.description')} onClose={onClose}>
      <div className="z-cred-list" data-testid="credential-list">
        {list === null ? (
          <div className="z-cred-note">{t('credentialManager.loading')}</div>
        ) : list.length === 0 ? (
          <div className="z-cred-note">{t('credentialManager.empty')}</div>
        ) : (
          list.map((c) => (
            <div key={c.id} className="z-cred-row">
              <span className="z-cred-user">{c.username}</span>
              <span className="z-cred-badge">
                {c.secret_type === 'ssh_key' ? t('credentialManager.secretTypeLabel.sshKey') : t('credentialManager.secretTypeLabel.password')}
              </span>
              <button type="button" className="z-cred-delete" onClick={() => void remove(c)}>
                {t('credentialManager.delete')}
              </button>
            </div>
          ))
        )}
      </div>
      <form
        className="z-dlg-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <CredentialFields
          value={draft}
          onChange={setDraft}
          keyRows={5}
          hint={t('credentialManager.passphraseHint')}
          texts={{
            username: t('credentialManager.usernamePlaceholder'),
            password: t('credentialManager.secretTypeOptions.password'),
            sshKey: t('credentialManager.secretTypeOptions.sshKey'),
            passwordPh: t('credentialManager.passwordPlaceholder'),
            keyPh: t('credentialManager.privateKeyPlaceholder'),
            passphrasePh: t('credentialManager.passphrasePlaceholder'),
          }}
        />
        <FormFooter
          error={error}
          cancelLabel={t('credentialManager.close')}
          onCancel={onClose}
          submitLabel={t('credentialManager.addButton')}
          busyLabel={t('credentialManager.savingButton')}
          busy={saving}
          disabled={disabled}
        />
      </form>
    </ModalDialog>
  );
}
