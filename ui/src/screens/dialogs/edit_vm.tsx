// The edit-machine dialog: name, address, tags and project; a change of project asks first.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import type { Vm } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { FieldLabel, Select, TextInput, FormFooter } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { joinTags, parseTags } from './dialog_logic';
import './dialogs.css';

export function EditVm({ vm, onClose }: { vm: Vm; onClose: () => void }) {
  const core = useCore();
  const { t } = useTranslation(['vm', 'common']);
  const projects = useApp((s) => s.projects);
  const [name, setName] = useState(vm.name);
  const [host, setHost] = useState(vm.host);
  const [port, setPort] = useState(String(vm.port));
  const [tags, setTags] = useState(joinTags(vm.tags));
  const [projectId, setProjectId] = useState(vm.project_id);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blank = name.trim() === '' || host.trim() === '';

  const submit = async () => {
    if (saving || blank) return;
    setError(null);
    setSaving(true);
    if (projectId !== vm.project_id) {
      const ok = await askConfirm({
        title: t('editVm.moveConfirm.title'),
        message: t('editVm.moveConfirm.message'),
        confirmLabel: t('editVm.moveConfirm.confirmLabel'),
      });
      if (!ok) {
        setSaving(false);
        return;
      }
    }
    try {
      const trimmed = name.trim();
      const updated = await core.updateVm(vm.id, {
        name: trimmed,
        host: host.trim(),
        port: Number(port) || 0,
        tags: parseTags(tags),
        projectId,
      });
      useApp.getState().applyVmUpdate(updated, vm.project_id);
      notify.success(t('editVm.toastUpdated', { name: trimmed }));
      onClose();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  return (
    <ModalDialog title={t('editVm.title')} width={420} onClose={onClose}>
      <form
        className="z-dlg-form"
        data-testid="edit-vm"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div>
          <FieldLabel htmlFor="editvm-name">{t('editVm.nameLabel')}</FieldLabel>
          <TextInput id="editvm-name" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="z-dlg-grid">
          <div>
            <FieldLabel htmlFor="editvm-host">{t('editVm.hostLabel')}</FieldLabel>
            <TextInput id="editvm-host" value={host} onChange={(e) => setHost(e.target.value)} />
          </div>
          <div>
            <FieldLabel htmlFor="editvm-port">{t('editVm.portLabel')}</FieldLabel>
            <TextInput id="editvm-port" type="number" min={1} max={65535} value={port} onChange={(e) => setPort(e.target.value)} />
          </div>
        </div>
        <div>
          <FieldLabel htmlFor="editvm-tags">{t('editVm.tagsLabel')}</FieldLabel>
          <TextInput id="editvm-tags" value={tags} onChange={(e) => setTags(e.target.value)} />
        </div>
        <div>
          <FieldLabel htmlFor="editvm-project">{t('editVm.projectLabel')}</FieldLabel>
          <Select id="editvm-project" value={projectId} onChange={(e) => setProjectId(Number(e.target.value))}>
            {projects.map((p) => (
              <option key={p.id} value={p.id}>{p.name}</option>
            ))}
          </Select>
        </div>
        <FormFooter
          error={error}
          cancelLabel={t('common:actions.cancel')}
          onCancel={onClose}
          submitLabel={t('editVm.submit')}
          busyLabel={t('editVm.saving')}
          busy={saving}
          disabled={saving || blank}
        />
      </form>
    </ModalDialog>
  );
}
