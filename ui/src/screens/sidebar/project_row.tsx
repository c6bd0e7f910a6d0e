// One project in the sidebar: its row (or inline edit form), the delete question, and the machine
// rows under it while expanded. Reads and changes AppStore; page thread only.
import { ChevronRight, Pencil, Plus, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { notify } from '../../core/toasts';
import type { Project, Vm } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { CutText } from '../../widgets/cut_text';
import { IconButton } from '../../widgets/icon_button';
import { ProjectForm } from './project_form';
import { VmRow } from './vm_row';

/** The delete question's message for a project with `count` machines (null: unknown). */
export function deleteProjectMessage(t: (k: string, o?: Record<string, unknown>) => string, name: string, count: number | null): string {
  return count !== null && count > 0
    ? t('project.deleteConfirm.messageWithVms', { name, count })
    : t('project.deleteConfirm.messageAllVms', { name });
}

async function deleteProject(project: Project, t: (k: string, o?: Record<string, unknown>) => string) {
  const app = useApp.getState;
  let list: Vm[] | undefined = app().vmsByProject[project.id];
  if (!list) {
    await app().loadVms(project.id);
    list = app().vmsByProject[project.id];
  }
  const ok = await askConfirm({
    title: t('project.deleteConfirm.title'),
    message: deleteProjectMessage(t, project.name, list ? list.length : null),
    confirmLabel: t('project.deleteConfirm.confirmLabel'),
    danger: true,
  });
  if (!ok) return;
  if (await app().removeProject(project.id)) notify.success(t('project.deletedToast', { name: project.name }));
}

export function ProjectBlock({ project, matches, editing, setEditing, onAddVm }: {
  project: Project;
  /** The matching machines while a filter is applied, else null. */
  matches: Vm[] | null;
  editing: boolean;
  setEditing: (on: boolean) => void;
  onAddVm: (projectId: number) => void;
}) {
  const { t } = useTranslation(['sidebar', 'vm']);
  const expandedIds = useApp((s) => s.expandedProjects);
  const loaded = useApp((s) => s.vmsByProject[project.id]);
  const filtered = matches !== null;
  const expanded = filtered || expandedIds.includes(project.id);
  const rows = filtered ? matches : loaded;

  return (
    <div className="z-sb-project" data-testid="project" data-project-id={project.id}>
      {editing ? (
        <ProjectForm
          testId="edit-project-form"
          initialName={project.name}
          initialColor={project.color}
          saveLabel={t('sidebar:editForm.save')}
          onSave={(name, color) => void useApp.getState().updateProject(project.id, name, color)}
          onClose={() => setEditing(false)}
        />
      ) : (
        <div
          className="z-sb-prow z-hover-row"
          role="button"
          tabIndex={0}
          aria-expanded={expanded}
          onClick={() => {
            if (!filtered) void useApp.getState().toggleProject(project.id);
          }}
          onKeyDown={(e) => {
            if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget && !filtered) {
              e.preventDefault();
              void useApp.getState().toggleProject(project.id);
            }
          }}
        >
          <ChevronRight size={14} className={expanded ? 'z-sb-chevron z-sb-chevron-open' : 'z-sb-chevron'} />
          <span className="z-sb-swatch" style={{ background: project.color }} />
          <CutText text={project.name} className="z-sb-pname" anchorClassName="z-sb-pname-box" />
          <span className="z-sb-faint">
            <IconButton label={t('project.addVm')} onClick={() => onAddVm(project.id)}>
              <Plus size={14} />
            </IconButton>
            <IconButton label={t('project.editProject')} onClick={() => setEditing(true)}>
              <Pencil size={13} />
            </IconButton>
            <IconButton label={t('project.deleteProject')} hover="var(--danger)" onClick={() => void deleteProject(project, t)}>
              <X size={14} />
            </IconButton>
          </span>
        </div>
      )}
      {expanded && (
        <div className="z-sb-vms">
          {rows === undefined ? (
            <div className="z-sb-loading">{t('vm:vmList.loading')}</div>
          ) : rows.length === 0 ? (
            !filtered && <button type="button" className="z-sb-addfirst" onClick={() => onAddVm(project.id)}>
              <Plus size={13} /> {t('vm:vmList.addFirstVm')}
            </button>
          ) : (
            rows.map((vm) => <VmRow key={vm.id} vm={vm} />)
          )}
        </div>
      )}
    </div>
  );
}
