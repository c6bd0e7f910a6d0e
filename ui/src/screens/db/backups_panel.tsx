// The backups tool of a database target: its schedules with their last runs, "Backup now", pause,
// resume and delete, and restore from a run or from any file. Runs happen in the core; the panel
// edits schedules and follows the progress and completion events of the jobs it lists.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { useCoreEvent } from '../../core/events';
import { notify } from '../../core/toasts';
import { shellOps } from '../../core/transport';
import type { BackupJob, BackupRun, DbTarget } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { Button, Select, TextInput } from '../../widgets/controls';
import { formatBytes } from '../../widgets/format';
import { Tooltip } from '../../widgets/tooltip';
import { FREQUENCIES, fileNameOf, intervalText, parseMaxTotal } from './backups_logic';
import type { RestoreBlock } from './engines';

const statusClass = (s: string | null) => (s === 'ok' ? 'z-db-badge z-db-badge-ok' : s === 'error' ? 'z-db-badge z-db-badge-danger' : 'z-db-badge');

export function BackupsPanel({ target, restoreBlock }: { target: Pick<DbTarget, 'id' | 'name'>; restoreBlock: RestoreBlock }) {
  const core = useCore();
  const { t } = useTranslation('dbBrowse');
  const [jobs, setJobs] = useState<BackupJob[]>([]);
  const [runs, setRuns] = useState<Record<number, BackupRun[]>>({});
  const [written, setWritten] = useState<Record<number, number>>({});
  const [database, setDatabase] = useState('');
  const [interval, setIntervalSecs] = useState(86400);
  const [folder, setFolder] = useState('');
  const [keep, setKeep] = useState('7');
  const [maxTotal, setMaxTotal] = useState('');
  const [nowJob, setNowJob] = useState<number | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [restoreBytes, setRestoreBytes] = useState<number | null>(null);
  const listed = useRef(new Set<number>());
  const busy = nowJob !== null || restoring;
  const blockedText = restoreBlock === 'mongoAuth' ? t('backupsPanel.restore.unsupportedMongoAuth')
    : restoreBlock === 'redis' ? t('backupsPanel.restore.unsupportedRedis') : null;

  /** Reloads jobs and their runs; `report` says whether a failure is the caller's to show. */
  const load = async (report = false) => {
    try {
      const list = await core.dbopsListBackupJobs(target.id);
      listed.current = new Set(list.map((j) => j.id));
      setJobs(list);
      const histories = await Promise.all(list.map((j) => core.dbopsBackupHistory(j.id, 10)));
      setRuns(Object.fromEntries(list.map((j, i) => [j.id, histories[i]])));
    } catch (e) {
      if (report) throw e;
    }
  };

  useEffect(() => {
    void load();
    // Once per panel; later loads follow actions and events.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target.id]);

  useCoreEvent('db-backup-progress', (p) => {
    if (listed.current.has(p.jobId)) setWritten((w) => ({ ...w, [p.jobId]: p.bytesWritten }));
  });
  useCoreEvent('db-backup-done', (p) => {
    if (!listed.current.has(p.jobId)) return;
    setWritten((w) => {
      const n = { ...w };
      delete n[p.jobId];
      return n;
    });
    void load();
  });
  useCoreEvent('db-restore-progress', (n) => setRestoreBytes(Number(n)));

  const act = async (work: () => Promise<unknown>) => {
    try {
      await work();
      await load(true);
    } catch (e) {
      notify.error(e);
    }
  };

  const addSchedule = async () => {
    const dir = folder.trim();
    if (dir === '') {
      notify.error(t('backupsPanel.form.missingFolderError'));
      return;
    }
    const retention = keep.trim() === '' ? 0 : Math.trunc(Number(keep)) || 0;
    try {
      await core.dbopsCreateBackupJob(target.id, database === '' ? null : database, interval, dir, retention, parseMaxTotal(maxTotal));
      setDatabase('');
      setMaxTotal('');
      await load();
      notify.success(t('backupsPanel.form.scheduleAdded'));
    } catch (e) {
      notify.error(e);
    }
  };

  const backupNow = async (job: BackupJob) => {
    if (busy) return;
    setNowJob(job.id);
    try {
      await core.dbopsBackupNow(job.id);
    } catch (e) {
      notify.error(e);
    }
    await load();
    setNowJob(null);
  };

  const toggle = (job: BackupJob) => {
    if (busy) return;
    void act(() => core.dbopsUpdateBackupJob(job.id, !job.enabled, job.intervalSecs, job.localDestDir, job.retentionCount, job.maxTotalMb));
  };

  const remove = async (job: BackupJob) => {
    if (busy) return;
    const ok = await askConfirm({
      title: t('backupsPanel.deleteSchedule.title'),
      message: t('backupsPanel.deleteSchedule.message', { database: job.databaseName ?? t('backupsPanel.deleteSchedule.wholeInstance') }),
      confirmLabel: t('backupsPanel.deleteSchedule.confirmLabel'),
      danger: true,
    });
    if (ok) await act(() => core.dbopsDeleteBackupJob(job.id));
  };

  const restore = async (path: string, db: string | null) => {
    if (restoreBlock || busy) return;
    const fileName = fileNameOf(path);
    const ok = await askConfirm({
      title: t('backupsPanel.restore.title'),
      message: db
        ? t('backupsPanel.restore.messageWithDb', { fileName, database: db, target: target.name })
        : t('backupsPanel.restore.messageWholeInstance', { fileName, target: target.name }),
      confirmLabel: t('backupsPanel.restore.confirmLabel'),
      danger: true,
    });
    if (!ok) return;
    setRestoring(true);
    setRestoreBytes(0);
    try {
      await core.dbopsRestore(target.id, db, path);
      notify.success(t('backupsPanel.restore.success', { fileName }));
    } catch (e) {
      notify.error(e);
    }
    setRestoring(false);
    setRestoreBytes(null);
  };

  const restoreFromFile = async () => {
    try {
      const chosen = await shellOps.dialogOpen({ filters: [{ name: t('backupsPanel.form.filePickerLabel'), extensions: ['gz', 'sql', 'rdb', 'archive'] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await restore(path, database === '' ? null : database);
    } catch (e) {
      notify.error(e);
    }
  };

  const chooseFolder = async () => {
    try {
      const chosen = await shellOps.dialogOpen({ directory: true });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) setFolder(path);
    } catch (e) {
      notify.error(e);
    }
  };

  const withReason = (node: React.ReactElement) => (blockedText ? <Tooltip label={blockedText}>{node}</Tooltip> : node);

  return (
    <div className="z-db-backups" data-testid="backups-panel">
      <div className="z-db-form-row">
        <label>
          <span className="z-label">{t('backupsPanel.form.databaseLabel')}</span>
          <TextInput value={database} onChange={(e) => setDatabase(e.target.value)} />
        </label>
        <label>
          <span className="z-label">{t('backupsPanel.form.everyLabel')}</span>
          <Select value={interval} onChange={(e) => setIntervalSecs(Number(e.target.value))}>
            {FREQUENCIES.map((f) => (
              <option key={f.key} value={f.secs}>
                {t(`backupsPanel.frequency.${f.key}`)}
              </option>
            ))}
          </Select>
        </label>
        <label>
          <span className="z-label">{t('backupsPanel.form.keepLastLabel')}</span>
          <TextInput type="number" min={1} value={keep} onChange={(e) => setKeep(e.target.value)} className="z-db-num" />
        </label>
        <label>
          <span className="z-label">{t('backupsPanel.form.maxTotalLabel')}</span>
          <TextInput
            type="number"
            min={1}
            placeholder={t('backupsPanel.form.maxTotalPlaceholder')}
            value={maxTotal}
            onChange={(e) => setMaxTotal(e.target.value)}
            className="z-db-num"
          />
        </label>
        <div>
          <span className="z-label">{t('backupsPanel.form.localFolderLabel')}</span>
          <Button size="sm" className="z-db-folder-btn" title={folder || undefined} onClick={() => void chooseFolder()} aria-label={t('backupsPanel.form.localFolderLabel')}>
            <span aria-live="polite">{folder === '' ? <span className="z-db-faint">{t('backupsPanel.form.chooseFolder')}</span> : folder}</span>
          </Button>
        </div>
        <Button variant="primary" size="sm" onClick={() => void addSchedule()}>
          {t('backupsPanel.form.addSchedule')}
        </Button>
        {withReason(
          <Button size="sm" disabled={busy || restoreBlock !== null} onClick={() => void restoreFromFile()}>
            {restoring
              ? restoreBytes === null
                ? t('backupsPanel.form.restoring')
                : t('backupsPanel.form.restoringWithBytes', { bytes: formatBytes(restoreBytes) })
              : t('backupsPanel.form.restoreFromFile')}
          </Button>,
        )}
      </div>
      {jobs.length === 0 ? (
        <p className="z-db-faint">{t('backupsPanel.noJobs')}</p>
      ) : (
        jobs.map((job) => {
          const bytes = written[job.id];
          return (
            <div key={job.id} className="z-db-card" data-testid="backup-job">
              <div className="z-db-card-head">
                <span className="z-db-card-name">{job.databaseName ?? t('backupsPanel.job.wholeInstance')}</span>
                <span className="z-db-badge">
                  {t('backupsPanel.job.every', { interval: intervalText(job.intervalSecs, (k) => t(`backupsPanel.frequency.${k}`)) })}
                </span>
                <span className="z-db-badge">
                  {job.maxTotalMb !== null
                    ? t('backupsPanel.job.keepWithMax', { count: job.retentionCount, maxMb: job.maxTotalMb })
                    : t('backupsPanel.job.keep', { count: job.retentionCount })}
                </span>
                <span className={statusClass(job.lastStatus)} data-testid="job-status">
                  {job.lastStatus === null
                    ? t('backupsPanel.job.neverRun')
                    : ['ok', 'error', 'running'].includes(job.lastStatus)
                      ? t(`backupsPanel.job.status.${job.lastStatus}`)
                      : job.lastStatus}
                </span>
                <span className="z-db-spacer" />
                <Button size="sm" disabled={busy} onClick={() => void backupNow(job)}>
                  {bytes !== undefined
                    ? t('backupsPanel.job.workingBytes', { bytes: formatBytes(bytes) })
                    : nowJob === job.id
                      ? t('backupsPanel.job.working')
                      : t('backupsPanel.job.backupNow')}
                </Button>
                <Button size="sm" disabled={busy} onClick={() => toggle(job)}>
                  {job.enabled ? t('backupsPanel.job.pause') : t('backupsPanel.job.resume')}
                </Button>
                <Button size="sm" variant="ghost" className="z-db-danger-text" disabled={busy} onClick={() => void remove(job)}>
                  {t('backupsPanel.job.delete')}
                </Button>
              </div>
              <div className="z-db-card-line">
                <span className="z-mono">{job.localDestDir}</span>
                {job.lastError && (
                  <>
                    {' · '}
                    <span className="z-db-danger-text">{job.lastError}</span>
                  </>
                )}
              </div>
              {(runs[job.id] ?? []).map((run) => (
                <div key={run.id} className="z-db-run" data-testid="backup-run">
                  <span>{run.startedAt}</span>
                  <span className={run.status === 'ok' ? 'z-db-ok-text' : run.status === 'error' ? 'z-db-danger-text' : undefined}>
                    {['ok', 'error', 'running'].includes(run.status) ? t(`backupsPanel.job.status.${run.status}`) : run.status}
                  </span>
                  {run.sizeBytes !== null && <span>{formatBytes(run.sizeBytes)}</span>}
                  {run.status === 'ok' &&
                    run.localPath &&
                    withReason(
                      <button
                        type="button"
                        className="z-link-btn"
                        disabled={busy || restoreBlock !== null}
                        onClick={() => void restore(run.localPath as string, job.databaseName)}
                      >
                        {t('backupsPanel.history.restoreThis')}
                      </button>,
                    )}
                  {run.error && <span className="z-db-danger-text">{run.error}</span>}
                </div>
              ))}
            </div>
          );
        })
      )}
    </div>
  );
}
