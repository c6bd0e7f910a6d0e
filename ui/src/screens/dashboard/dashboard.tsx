// The dashboard: every machine grouped by project, with live figures of the monitored ones, a
// security badge and shortcuts into a machine's tabs. Drawn over the content area while the
// store's `dashboardOpen` is set. Refreshes every 30 s, the scores every 5 min; the pushed
// samples and scores keep it current in between. Answers that arrive after closing are dropped.
import { useEffect, useRef, useState } from 'react';
import { Activity, AlertTriangle, Database, FolderOpen, LayoutDashboard, SquareTerminal, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { useCoreEvent } from '../../core/events';
import { notify } from '../../core/toasts';
import type { BackupOverview, MonitorOverview, SecurityScore, VmWithProject } from '../../core/types';
import { localDateTime, roleText, securityColor } from '../../widgets/format';
import { IconButton } from '../../widgets/icon_button';
import { Tooltip } from '../../widgets/tooltip';
import { vmAddressLine } from '../sidebar/vm_row';
import { pushedFigures } from '../../core/samples';
import { backupItem, cardFigures, groupByProject, mergeLatest, type DashboardFigures, type FigureCell } from './dashboard_logic';
import './dashboard.css';

export const REFRESH_MS = 30000;
export const SECURITY_REFRESH_MS = 300000;

// Backup figures only once the core answers the backup overview.

export function Dashboard({ onClose }: { onClose: () => void }) {
  const core = useCore();
  const { t } = useTranslation('dashboard');
  const projects = useApp((s) => s.projects);
  const [vms, setVms] = useState<VmWithProject[] | null>(null);
  const [overview, setOverview] = useState<MonitorOverview | null>(null);
  const [backups, setBackups] = useState<BackupOverview | null>(null);
  const [figures, setFigures] = useState<Record<number, DashboardFigures>>({});
  const [security, setSecurity] = useState<Record<number, SecurityScore>>({});
  const [loading, setLoading] = useState(true);
  const alive = useRef(true);
  const enabledRef = useRef<number[]>([]);

  useEffect(() => {
    alive.current = true;
    const refresh = async () => {
      const [listed, ov] = await Promise.allSettled([useApp.getState().loadAllVms(true), core.monitorOverview()]);
      if (!alive.current) return;
      if (listed.status === 'fulfilled') setVms(listed.value);
      if (ov.status === 'fulfilled') {
        enabledRef.current = ov.value.enabledVmIds;
        setOverview(ov.value);
      } else {
        notify.error(ov.reason);
      }
      core.dbopsBackupOverview().then(
        (b) => alive.current && setBackups(b),
        () => {},
      );
      try {
        const samples = await core.monitorLatestAll();
        if (alive.current) setFigures((f) => mergeLatest(f, samples, enabledRef.current));
      } catch (e) {
        if (alive.current) notify.error(e);
      }
      if (alive.current) setLoading(false);
    };
    const refreshSecurity = () =>
      core.monitorSecurityScoreAll().then(
        (all) => alive.current && setSecurity(Object.fromEntries(all.map((s) => [s.vmId, s]))),
        () => {},
      );
    void refresh();
    void refreshSecurity();
    const a = setInterval(() => void refresh(), REFRESH_MS);
    const b = setInterval(() => void refreshSecurity(), SECURITY_REFRESH_MS);
    return () => {
      alive.current = false;
      clearInterval(a);
      clearInterval(b);
    };
  }, [core]);

  useCoreEvent('monitor-sample', (p) => {
    const s = p?.snapshot;
    if (s) setFigures((f) => ({ ...f, [s.vmId]: pushedFigures(s) }));
  });
  useCoreEvent('security-sample', (s) => {
    if (s) setSecurity((m) => ({ ...m, [s.vmId]: s }));
  });

  const groups = groupByProject(projects, vms ?? []);
  const enabled = new Set(overview?.enabledVmIds ?? []);
  const unacked = overview?.unacknowledgedEvents ?? 0;
  const backup = backupItem(backups);

  const open = (kind: 'terminal' | 'sftp' | 'monitor', vm: VmWithProject) => {
    const app = useApp.getState();
    if (kind === 'terminal') app.openTerminal(vm);
    else if (kind === 'sftp') app.openSftp(vm);
    else app.openMonitor(vm);
    onClose();
  };

  return (
    <div className="z-dash" data-testid="dashboard">
      <div className="z-dash-head">
        <LayoutDashboard size={18} />
        <h2 className="z-dash-title">{t('dashboardView.title')}</h2>
        <span className="z-dash-counts">
          <span>{t('dashboardView.projectCount', { count: projects.length })}</span>
          <span>{t('dashboardView.vmCount', { count: vms?.length ?? 0 })}</span>
          <span>{t('dashboardView.monitoredCount', { count: overview?.enabledVmIds.length ?? 0 })}</span>
          {unacked > 0 && (
            <span className="z-dash-warn">
              <AlertTriangle size={12} /> {t('dashboardView.unacknowledgedAlert', { count: unacked })}
            </span>
          )}
          {backup && (
            <Tooltip label={t('dashboardView.failedBackupRuns', { count: backup.failures })}>
              <span className={backup.kind === 'failing' ? 'z-dash-danger' : undefined} data-testid="dash-backups">
                <Database size={12} />{' '}
                {backup.kind === 'failing'
                  ? t('dashboardView.backupJobsFailing', { count: backup.count })
                  : t('dashboardView.backupJobsHealthy', { count: backup.count })}
              </span>
            </Tooltip>
          )}
        </span>
        <span className="z-dash-spacer" />
        <button type="button" className="z-dialog-close" aria-label={t('dashboardView.closeDashboard')} onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <div className="z-dash-body">
        {loading && vms === null ? (
          <p className="z-dash-note">{t('dashboardView.loading')}</p>
        ) : groups.length === 0 ? (
          <p className="z-dash-note">{t('dashboardView.noVms')}</p>
        ) : (
          groups.map(({ project, vms: own }) => (
            <section key={project.id} className="z-dash-group" data-testid="dash-group">
              <h3 className="z-dash-group-title">
                <span className="z-dash-swatch" style={{ background: project.color }} />
                {project.name} ({own.length})
              </h3>
              <div className="z-dash-grid">
                {own.map((vm) => (
                  <VmCard
                    key={vm.id}
                    vm={vm}
                    monitored={enabled.has(vm.id)}
                    figures={figures[vm.id]}
                    score={security[vm.id]}
                    onOpen={(kind) => open(kind, vm)}
                  />
                ))}
              </div>
            </section>
          ))
        )}
      </div>
    </div>
  );
}

function Figure({ label, cell }: { label: string; cell: FigureCell }) {
  return (
    <div className="z-dash-fig">
      <dt>{label}</dt>
      <dd style={cell.role ? { color: roleText(cell.role) } : undefined}>{cell.text}</dd>
    </div>
  );
}

function VmCard({ vm, monitored, figures, score, onOpen }: {
  vm: VmWithProject;
  monitored: boolean;
  figures: DashboardFigures | undefined;
  score: SecurityScore | undefined;
  onOpen: (kind: 'terminal' | 'sftp' | 'monitor') => void;
}) {
  const { t } = useTranslation('dashboard');
  const pct = score?.overallPct;
  const cells = monitored && figures ? cardFigures(figures) : null;
  return (
    <article className="z-dash-card" data-testid="dash-card" data-vm-id={vm.id}>
      <div className="z-dash-card-head">
        <span className="z-dash-swatch" style={{ background: vm.project.color }} />
        <span className="z-dash-card-name">{vm.name}</span>
        {score && typeof pct === 'number' && (
          <Tooltip label={t('dashboardView.securityEvaluated', { evaluated: score.evaluated, total: score.total })}>
            <span className="z-dash-badge" data-testid="dash-security" style={{ color: roleText(securityColor(pct)) }}>
              {t('dashboardView.securityBadge', { pct: Math.round(pct) })}
            </span>
          </Tooltip>
        )}
      </div>
      <div className="z-dash-card-sub">{vmAddressLine(vm)}</div>
      <div className="z-dash-card-sub">
        {vm.last_connected_at
          ? t('dashboardView.lastConnected', { date: localDateTime(vm.last_connected_at) })
          : t('dashboardView.neverConnected')}
      </div>
      {cells ? (
        <dl className="z-dash-figs" data-testid="dash-figures">
          <Figure label={t('dashboardView.stats.cpu')} cell={cells.cpu} />
          <Figure label={t('dashboardView.stats.memory')} cell={cells.mem} />
          <Figure label={t('dashboardView.stats.disk')} cell={cells.disk} />
          <Figure label={t('dashboardView.stats.load')} cell={cells.load} />
        </dl>
      ) : (
        <p className="z-dash-card-note">{monitored ? t('dashboardView.noDataYet') : t('dashboardView.notMonitored')}</p>
      )}
      <div className="z-dash-card-foot">
        <IconButton className="z-dash-action" label={t('dashboardView.actions.terminal')} onClick={() => onOpen('terminal')}>
          <SquareTerminal size={16} />
        </IconButton>
        <IconButton className="z-dash-action" label={t('dashboardView.actions.browseFiles')} onClick={() => onOpen('sftp')}>
          <FolderOpen size={16} />
        </IconButton>
        <IconButton className="z-dash-action" label={t('dashboardView.actions.healthSecurity')} onClick={() => onOpen('monitor')}>
          <Activity size={16} />
        </IconButton>
      </div>
    </article>
  );
}
