// The add-machine dialog: a machine in a project with an optional first credential. The machine
// is created first, then the credential; a failed credential leaves the machine and the dialog open.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import { FieldLabel, TextInput, FormFooter } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { CredentialFields, emptyDraft } from './credential_fields';
import { parseTags, wantsCredential } from './dialog_logic';
import './dialogs.css';

export function AddVm({ projectId, onClose, returnFocus }: { projectId: number; onClose: () => void; returnFocus?: () => HTMLElement | null }) {
  const core = useCore();
  const { t } = useTranslation(['vm', 'common']);
  const [name, setName] = useState('');
  const [host, setHost] = useState('');
  const [port, setPort] = useState('22');
  const [tags, setTags] = useState('');
  const [cred, setCred] = useState(emptyDraft());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The machine made: its new row takes the focus (unless the opener says where), as the button
  // that opened the dialog may be gone (the empty project's "Add the first VM" link).
  const added = useRef<number | null>(null);
  const blank = name.trim() === '' || host.trim() === '';

  const submit = async () => {
    if (saving || blank) return;
    setError(null);
    setSaving(true);
    try {
      // An emptied port field is sent as 0, so the core's range text reaches the error box.
      const vm = await core.createVm(projectId, name.trim(), host.trim(), Number(port) || 0, 'ssh', parseTags(tags));
      if (wantsCredential(cred.username, cred.secret)) {
        await core.addCredential(vm.id, cred.username.trim(), cred.secret, cred.secretType, cred.passphrase);
      }
      await useApp.getState().loadVms(projectId);
      notify.success(t('addVm.toastAdded', { name: vm.name }));
      added.current = vm.id;
      onClose();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  return (
    <ModalDialog
      title={t('addVm.title')}
      description={t('addVm.description')}
      onClose={onClose}
      returnFocus={() =>
        returnFocus?.() ??
        (added.current === null ? null : document.querySelector<HTMLElement>(`[data-testid="vm-row"][data-vm-id="${added.current}"]`))
      }
    >
      <form
        className="z-dlg-form"
        data-testid="add-vm"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div className="z-dlg-grid">
          <div className="z-dlg-full">
            <FieldLabel htmlFor="addvm-name">{t('addVm.nameLabel')}</FieldLabel>
            <TextInput id="addvm-name" autoFocus value={name} placeholder={t('addVm.namePlaceholder')} onChange={(e) => setName(e.target.value)} />
          </div>
          <div>
            <FieldLabel htmlFor="addvm-host">{t('addVm.hostLabel')}</FieldLabel>
            <TextInput id="addvm-host" value={host} placeholder={t('addVm.hostPlaceholder')} onChange={(e) => setHost(e.target.value)} />
          </div>
          <div>
            <FieldLabel htmlFor="addvm-port">{t('addVm.portLabel')}</FieldLabel>
            <TextInput id="addvm-port" type="number" min={1} max={65535} value={port} onChange={(e) => setPort(e.target.value)} />
          </div>
          <div className="z-dlg-full">
            <FieldLabel htmlFor="addvm-tags">{t('addVm.tagsLabel')}</FieldLabel>
            <TextInput id="addvm-tags" value={tags} placeholder={t('addVm.tagsPlaceholder')} onChange={(e) => setTags(e.target.value)} />
          </div>
        </div>
        <hr className="z-dlg-rule" />
        <h3 className="z-dlg-heading">{t('addVm.credentialSection')}</h3>
        <CredentialFields
          value={cred}
          onChange={setCred}
          keyRows={4}
          texts={{
            username: t('addVm.usernamePlaceholder'),
            password: t('addVm.secretType.password'),
            sshKey: t('addVm.secretType.sshKey'),
            passwordPh: t('addVm.passwordPlaceholder'),
            keyPh: t('addVm.privateKeyPlaceholder'),
            passphrasePh: t('addVm.passphrasePlaceholder'),
          }}
        />
        <FormFooter
          error={error}
          cancelLabel={t('common:actions.cancel')}
          onCancel={onClose}
          submitLabel={t('addVm.submit')}
          busyLabel={t('addVm.saving')}
          busy={saving}
          disabled={saving || blank}
        />
      </form>
    </ModalDialog>
  );
}
