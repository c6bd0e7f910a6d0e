// The left column of the unlocked window: toolbar, filter, projects with their machines, the
// new-project form, the footer links, the version line and the width handle. Reads and changes
// AppStore and UiSettings only; page thread only.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Bell, LayoutDashboard, Lock, Monitor, Moon, Plus, Search, Settings, Sun, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useSettings } from '../../core/settings';
import { shellOps } from '../../core/transport';
import { askConfirm } from '../../widgets/confirm';
import { Button } from '../../widgets/controls';
import { PROJECT_COLORS } from '../../widgets/color_swatches';
import { Tooltip } from '../../widgets/tooltip';
import { AlertCenter } from '../dashboard/alert_center';
import { ImportSshConfig } from '../dialogs/import_ssh_config';
import { ReportDialog } from '../report/report_dialog';
import { activeFilter, badgeText, draggedWidth, filteredProjects, groupMatches, nextTheme, shownWidth } from './sidebar_logic';
import { ProjectForm } from './project_form';
import { ProjectBlock } from './project_row';
import './sidebar.css';

export interface SidebarProps {
  onAddVm: (projectId: number) => void;
}

const FILTER_DELAY_MS = 150;

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

function ToolButton({ label, tooltip, onClick, className, children }: {
  label: string; tooltip?: string; onClick: () => void; className?: string; children: React.ReactNode;
}) {
  return (
    <Tooltip label={tooltip ?? label} side="bottom">
      <button type="button" className={`z-sb-tool ${className ?? ''}`} aria-label={label} onClick={onClick}>
        {children}
      </button>
    </Tooltip>
  );
}

function Toolbar({ onAlerts }: { onAlerts: () => void }) {
  const { t } = useTranslation('sidebar');
  const alertCount = useApp((s) => s.alertCount);
  const dashboardOpen = useApp((s) => s.dashboardOpen);
  const tabCount = useApp((s) => s.tabs.length);
  const theme = useSettings((s) => s.theme);
  const app = useApp.getState;

  const lock = async () => {
    if (tabCount > 0) {
      const ok = await askConfirm({
        title: t('lockVaultConfirm.title'),
        message: t('lockVaultConfirm.message', { count: tabCount }),
        confirmLabel: t('toolbar.lockVault'),
        danger: true,
      });
      if (!ok) return;
    }
    await app().vaultLock();
  };

  const themeTip = theme === 'system' ? 'switchToLight' : theme === 'light' ? 'switchToDark' : 'switchToSystem';
  const ThemeIcon = theme === 'light' ? Sun : theme === 'dark' ? Moon : Monitor;
  return (
    <div className="z-sb-toolbar">
      <ToolButton label={t('toolbar.search.ariaLabel')} tooltip={t('toolbar.search.tooltip')} onClick={() => app().setPaletteOpen(true)}>
        <Search size={16} />
      </ToolButton>
      <ToolButton label={t('toolbar.dashboard')} className={dashboardOpen ? 'z-sb-tool-on' : ''} onClick={() => app().setDashboardOpen(!dashboardOpen)}>
        <LayoutDashboard size={16} />
      </ToolButton>
      <ToolButton
        label={t('toolbar.alerts.label')}
        tooltip={alertCount > 0 ? t('toolbar.alerts.unacknowledged', { count: alertCount }) : t('toolbar.alerts.label')}
        onClick={onAlerts}
      >
        <Bell size={16} />
        {alertCount > 0 && <span className="z-sb-badge" data-testid="alert-badge">{badgeText(alertCount)}</span>}
      </ToolButton>
      <span className="z-sb-divider" />
      <ToolButton label={t('toolbar.theme.ariaLabel')} tooltip={t(`toolbar.theme.${themeTip}`)} onClick={() => useSettings.getState().update({ theme: nextTheme(theme) })}>
        <ThemeIcon size={16} />
      </ToolButton>
      <ToolButton label={t('toolbar.settings')} onClick={() => app().setSettingsOpen(true)}>
        <Settings size={16} />
      </ToolButton>
      <span className="z-sb-divider" />
      <ToolButton label={t('toolbar.lockVault')} className="z-sb-tool-danger" onClick={() => void lock()}>
        <Lock size={16} />
      </ToolButton>
    </div>
  );
}

export function Sidebar({ onAddVm }: SidebarProps) {
  const { t } = useTranslation('sidebar');
  const projects = useApp((s) => s.projects);
  const allVms = useApp((s) => s.allVms);
  const allVmsFetchedAt = useApp((s) => s.allVmsFetchedAt);
  const newProjectRequest = useApp((s) => s.newProjectRequest);
  const storedWidth = useSettings((s) => s.sidebarWidth);
  const windowWidth = useWindowWidth();

  const [filterText, setFilterText] = useState('');
  const [applied, setApplied] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [newColor, setNewColor] = useState<string>(PROJECT_COLORS[0]);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [alertsOpen, setAlertsOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [reportOpen, setReportOpen] = useState(false);

  useEffect(() => {
    let live = true;
    shellOps.appVersion().then(
      (v) => live && setVersion(String(v)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => setApplied(filterText), FILTER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filterText]);

  // A request raised while the sidebar is shown opens the form; one left from before is ignored.
  const seenRequest = useRef(newProjectRequest);
  useEffect(() => {
    if (newProjectRequest !== seenRequest.current) {
      seenRequest.current = newProjectRequest;
      setFormOpen(true);
    }
  }, [newProjectRequest]);

  const filter = activeFilter(applied);
  useEffect(() => {
    if (filter !== null) void useApp.getState().loadAllVms();
  }, [filter !== null, allVmsFetchedAt]); // eslint-disable-line react-hooks/exhaustive-deps

  const groups = useMemo(() => (filter === null ? null : groupMatches(filter, allVms)), [filter, allVms]);
  const listed = groups ? filteredProjects(projects, groups, editingId) : projects;

  const width = shownWidth(dragged ?? storedWidth, windowWidth);
  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    let last: number | null = null;
    const move = (ev: MouseEvent) => {
      last = draggedWidth(startWidth, ev.clientX - startX, window.innerWidth);
      setDragged(last);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      if (last !== null) useSettings.getState().update({ sidebarWidth: last });
      setDragged(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const empty = projects.length === 0 && filter === null && !formOpen;

  return (
    <aside className="z-sb" style={{ width }} data-testid="sidebar">
      <Toolbar onAlerts={() => setAlertsOpen(true)} />
      <div className="z-sb-filter">
        <Search size={14} className="z-sb-filter-icon" />
        <input
          className="z-field z-sb-filter-input"
          value={filterText}
          placeholder={t('filter.placeholder')}
          aria-label={t('filter.ariaLabel')}
          onChange={(e) => setFilterText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') setFilterText('');
          }}
        />
        {filterText !== '' && (
          <button type="button" className="z-sb-filter-clear" aria-label={t('filter.clearAriaLabel')} onClick={() => setFilterText('')}>
            <X size={14} />
          </button>
        )}
      </div>

      <div className="z-sb-list">
        {empty ? (
          <div className="z-sb-empty">
            <p>{t('empty.title')}</p>
            <p className="z-sb-empty-sub">{t('empty.subtitle')}</p>
            <Button variant="primary" size="sm" icon={<Plus size={14} />} onClick={() => setFormOpen(true)}>
              {t('empty.createButton')}
            </Button>
          </div>
        ) : (
          listed.map((p) => (
            <ProjectBlock
              key={p.id}
              project={p}
              matches={groups ? (groups.get(p.id) ?? []) : null}
              editing={editingId === p.id}
              setEditing={(on) => setEditingId(on ? p.id : null)}
              onAddVm={onAddVm}
            />
          ))
        )}
        {groups && groups.size === 0 && (
          <p className="z-sb-nomatch">{t('filter.noMatches', { filter: filterText.trim() })}</p>
        )}
        {formOpen ? (
          <ProjectForm
            testId="new-project-form"
            initialColor={newColor}
            placeholder={t('newProject.namePlaceholder')}
            saveLabel={t('newProject.create')}
            onColor={setNewColor}
            onSave={(name, color) => void useApp.getState().addProject(name, color)}
            onClose={() => setFormOpen(false)}
          />
        ) : (
          <button type="button" className="z-sb-newproject" onClick={() => setFormOpen(true)}>
            <Plus size={14} /> {t('newProject.button')}
          </button>
        )}
      </div>

      <div className="z-sb-footer">
        <div className="z-sb-links">
          <button type="button" className="z-sb-link" onClick={() => setImportOpen(true)}>
            {t('footer.importSshConfig')}
          </button>
          <button type="button" className="z-sb-link" disabled={projects.length === 0} onClick={() => setReportOpen(true)}>
            {t('footer.monthlyReport')}
          </button>
        </div>
        {version !== null && <div className="z-sb-version">{t('footer.versionLabel', { version })}</div>}
      </div>

      <div
        className={dragged !== null ? 'z-sb-handle z-sb-handle-on' : 'z-sb-handle'}
        role="separator"
        aria-orientation="vertical"
        aria-label={t('resize.ariaLabel')}
        onMouseDown={startDrag}
      />
      {alertsOpen && <AlertCenter onClose={() => setAlertsOpen(false)} />}
      {importOpen && <ImportSshConfig onClose={() => setImportOpen(false)} />}
      {reportOpen && <ReportDialog onClose={() => setReportOpen(false)} />}
    </aside>
  );
}
