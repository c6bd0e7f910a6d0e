// The master-password change dialog, opened from the settings dialog.
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import { Button, FieldLabel, TextInput, FormFooter } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { checkNewPassword } from './password_rules';

export function ChangePasswordDialog({ onClose }: { onClose: () => void }) {
  const core = useCore();
  const { t } = useTranslation(['credentials', 'common']);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (working || !current || !next || !confirmation) return;
    setError(null);
    const problem = checkNewPassword(next, confirmation);
    if (problem === 'tooShort') return setError(t('changePassword.errors.tooShort'));
    if (problem === 'mismatch') return setError(t('changePassword.errors.mismatch'));
    setWorking(true);
    try {
      await core.vaultChangePassword(current, next);
      notify.success(t('changePassword.toasts.changed'));
      setCurrent('');
      setNext('');
      setConfirmation('');
      setDone(true);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setWorking(false);
    }
  };

  return (
    <ModalDialog title={t('changePassword.title')} description={t('changePassword.description')} width={420} onClose={onClose}>
      {done ? (
        <div className="z-stack">
          <div className="z-box z-box-ok" role="status">
            {t('changePassword.doneMessage')}
          </div>
          <div className="z-row-end">
            <Button variant="primary" autoFocus onClick={onClose}>
              {t('changePassword.doneButton')}
            </Button>
          </div>
        </div>
      ) : (
        <form className="z-stack" onSubmit={submit}>
          <div>
            <FieldLabel htmlFor="cp-current">{t('changePassword.currentPassword')}</FieldLabel>
            <TextInput id="cp-current" type="password" autoFocus value={current} onChange={(e) => setCurrent(e.target.value)} />
          </div>
          <div>
            <FieldLabel htmlFor="cp-new">{t('changePassword.newPassword')}</FieldLabel>
            <TextInput id="cp-new" type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
          </div>
          <div>
            <FieldLabel htmlFor="cp-confirm">{t('changePassword.confirmNewPassword')}</FieldLabel>
            <TextInput id="cp-confirm" type="password" autoComplete="new-password" value={confirmation} onChange={(e) => setConfirmation(e.target.value)} />
          </div>
          <FormFooter
            error={error}
            cancelLabel={t('common:actions.cancel')}
            onCancel={onClose}
            submitLabel={t('changePassword.changeButton')}
            busyLabel={t('changePassword.workingButton')}
            busy={working}
            disabled={working || !current || !next || !confirmation}
          />
        </form>
      )}
    </ModalDialog>
  );
}
