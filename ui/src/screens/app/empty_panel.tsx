// What the content area shows with no tab open: the restore prompt, hints and recent connections.
import { useEffect, useRef } from 'react';
import { SquareTerminal } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { recentVms } from '../../core/lists';
import { Button } from '../../widgets/controls';
import { CutText } from '../../widgets/cut_text';
import { focusLost, isOverlayOpen } from '../../widgets/overlay';
import { RichText } from '../../widgets/rich_text';

export function RestorePrompt() {
  const { t } = useTranslation('app');
  const pending = useApp((s) => s.pendingRestore);
  const checked = useApp((s) => s.restoreChecked);
  const restore = useRef<HTMLButtonElement>(null);
  // Nothing holds the focus at start (the gate's field went with the gate) nor once the prompt
  // is answered: the prompt's main button takes it while the prompt is there, else the sidebar's
  // filter, the first control an operator uses. The restore check decides whether there is one.
  const shown = pending !== null;
  useEffect(() => {
    if (checked && focusLost() && !isOverlayOpen()) (restore.current ?? document.querySelector<HTMLElement>('.z-sb-filter-input'))?.focus();
  }, [checked, shown]);
  if (!pending) return null;
  return (
    <div className="z-restore" data-testid="restore-prompt">
      <span>{t('restorePrompt.message', { count: pending.tabs.length })}</span>
      <div className="z-row-end">
        <Button size="sm" onClick={() => void useApp.getState().answerRestore(false)}>
          {t('restorePrompt.dismiss')}
        </Button>
        <Button ref={restore} size="sm" variant="primary" onClick={() => void useApp.getState().answerRestore(true)}>
          {t('restorePrompt.restore')}
        </Button>
      </div>
    </div>
  );
}

export function EmptyPanel({ onAddVm }: { onAddVm: (projectId: number) => void }) {
  const { t } = useTranslation('app');
  const projects = useApp((s) => s.projects);
  const allVms = useApp((s) => s.allVms);
  const fetchedAt = useApp((s) => s.allVmsFetchedAt);

  // Reload when the panel appears and whenever the machine cache is marked stale; within 10 s
  // of a fetch the store answers from its cache.
  const stale = fetchedAt === 0;
  useEffect(() => {
    if (projects.length > 0) void useApp.getState().loadAllVms();
  }, [stale, projects.length]);

  const recent = recentVms(allVms, 5);
  return (
    <div className="z-empty" data-testid="empty-panel">
      <RestorePrompt />
      <SquareTerminal size={40} className="z-empty-icon" />
      {projects.length === 0 ? (
        <>
          <p>{t('empty.noProjects')}</p>
          <p className="z-empty-hint">{t('empty.noProjectsHint')}</p>
        </>
      ) : (
        <>
          <p>
            <RichText text={t('empty.searchHint')} />
          </p>
          {recent.length > 0 && (
            <div className="z-recent">
              <h3>{t('empty.recentConnections')}</h3>
              {recent.map((vm) => (
                <button key={vm.id} type="button" className="z-recent-row" onClick={() => useApp.getState().openTerminal(vm)}>
                  <span className="z-recent-dot" style={{ background: vm.project.color }} />
                  <CutText text={vm.name} anchorClassName="z-recent-name" />
                  <CutText text={vm.project.name} anchorClassName="z-recent-project" />
                </button>
              ))}
            </div>
          )}
          <div className="z-row-center">
            <Button onClick={() => useApp.getState().setPaletteOpen(true)}>{t('empty.searchVms')}</Button>
            {/* A long project name is cut inside the button, whole in its tip, rather than
                pushing the button out of the window; the words around it stay whole, wherever
                the language puts them. */}
            <Button variant="primary" className="z-empty-add" onClick={() => onAddVm(projects[0].id)}>
              {(() => {
                const [before, after = ''] = t('empty.addVmTo', { project: '\u0000' }).split('\u0000');
                return (
                  <span className="z-empty-add-label">
                    {before && <span className="z-empty-add-words">{before}</span>}
                    <CutText text={projects[0].name} />
                    {after && <span className="z-empty-add-words">{after}</span>}
                  </span>
                );
              })()}
            </Button>
          </div>
        </>
      )}
    </div>
  );
}
