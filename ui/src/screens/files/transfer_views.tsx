// The transfer queue's list under the panes, the progress bar of the running transfer, and the
// summary shown when a session's queue has run empty.
import { memo, useState } from 'react';
import { ArrowDown, ArrowUp, Ban, Check, ChevronDown, ChevronRight, Folder, Loader2, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { isFinished, useTransferQueue, type TransferJob } from '../../core/transfer_queue';
import { Tooltip } from '../../widgets/tooltip';
import { formatFileSize } from './file_logic';

type Translate = (key: string, opts?: Record<string, unknown>) => string;

/** Time left in the chosen language (`sftpView` catalogue): seconds below a minute (at least 1),
 *  then whole minutes, then hours and minutes. The catalogue's words, not the engine's duration
 *  format, whose narrow Japanese form is written in Latin letters ("18s") and whose short forms
 *  are wordy ("1 h et 2 min"); so every engine shows the same text. */
export function formatEta(secs: number | null | undefined, t: Translate): string | null {
  if (secs === null || secs === undefined) return null;
  let duration: string;
  if (secs < 60) duration = t('sftpView:transferBar.seconds', { count: Math.max(1, Math.round(secs)) });
  else {
    const m = Math.round(secs / 60);
    duration =
      m < 60 ? t('sftpView:transferBar.minutes', { count: m }) : t('sftpView:transferBar.hoursMinutes', { hours: Math.floor(m / 60), minutes: m % 60 });
  }
  return t('sftpView:transferBar.timeLeft', { duration });
}

/** A job's status text (`filePane` catalogue). */
export function jobStatusText(j: TransferJob, t: Translate): string {
  if (j.state === 'queued') return t('transferQueue.waiting');
  if (j.state === 'running') return t('transferQueue.inProgress');
  const parts: string[] = [];
  if (j.isDir || j.files > 1) parts.push(t('transferQueue.fileCount', { count: j.files }));
  if (j.bytes > 0) parts.push(formatFileSize(j.bytes));
  if (j.skippedSymlinks > 0) parts.push(t('transferQueue.symlinksSkipped', { count: j.skippedSymlinks }));
  if (j.skippedSpecial > 0) parts.push(t('transferQueue.specialSkipped', { count: j.skippedSpecial }));
  if (j.failureCount > 0) parts.push(t('transferQueue.failedCount', { count: j.failureCount }));
  if (j.state === 'cancelled') parts.push(t('transferQueue.cancelled'));
  if (j.error) parts.push(j.error);
  return parts.length ? parts.join(' · ') : t('transferQueue.done');
}

export type TransferOutcome = { kind: 'error' | 'info' | 'success'; message: string } | null;

/** What the finished jobs of a session add up to (`sftpView` catalogue). */
export function summariseTransfers(jobs: readonly TransferJob[], t: Translate): TransferOutcome {
  if (jobs.length === 0) return null;
  let files = 0;
  let folders = 0;
  let skipped = 0;
  let special = 0;
  let failures = 0;
  let anyCancelled = false;
  const lines: string[] = [];
  for (const j of jobs) {
    files += j.files;
    if (j.isDir) folders++;
    skipped += j.skippedSymlinks;
    special += j.skippedSpecial;
    failures += j.failureCount;
    if (j.state === 'cancelled') anyCancelled = true;
    if (j.error) lines.push(`${j.name}: ${j.error}`);
    for (const f of j.failures) lines.push(`${f.path}: ${f.reason}`);
  }
  const parts: string[] = [];
  if (folders > 0) parts.push(t('sftpView:summary.folder', { count: folders }));
  if (files > 0 || folders === 0) parts.push(t('sftpView:summary.file', { count: files }));
  const moved = parts.length === 2 ? t('sftpView:summary.twoParts', { a: parts[0], b: parts[1] }) : parts[0];
  const ups = jobs.some((j) => j.direction === 'upload');
  const downs = jobs.some((j) => j.direction === 'download');
  // The participle agrees with what moved: in number with the whole count, and in gender with
  // folders alone where a language's word for a folder is feminine.
  const agree = { count: files + folders };
  const direction = files === 0 && folders > 0
    ? t(ups && downs ? 'sftpView:summary.transferredFolders' : ups ? 'sftpView:summary.uploadedFolders' : 'sftpView:summary.downloadedFolders', agree)
    : t(ups && downs ? 'sftpView:summary.transferred' : ups ? 'sftpView:summary.uploaded' : 'sftpView:summary.downloaded', agree);
  if (failures > 0) {
    const sample = lines.slice(0, 5);
    const more = failures > sample.length ? `\n${t('sftpView:summary.moreFailures', { count: failures - sample.length })}` : '';
    return { kind: 'error', message: `${t('sftpView:summary.failed', { moved, direction, count: failures })}\n${sample.join('\n')}${more}` };
  }
  const skippedParts = [
    ...(skipped > 0 ? [t('sftpView:summary.symlinkSkipped', { count: skipped })] : []),
    ...(special > 0 ? [t('sftpView:summary.specialSkipped', { count: special })] : []),
  ];
  const skippedText = skippedParts.length ? ` (${skippedParts.join(', ')})` : '';
  if (anyCancelled) return { kind: 'info', message: t('sftpView:summary.cancelled', { moved, direction, skipped: skippedText }) };
  return { kind: 'success', message: t('sftpView:summary.success', { moved, direction, skipped: skippedText }) };
}

function StateMark({ state }: { state: TransferJob['state'] }) {
  switch (state) {
    case 'running':
      return <Loader2 size={12} className="z-spin" />;
    case 'queued':
      return <span className="z-fq-dot">·</span>;
    case 'done':
      return <Check size={12} className="z-fq-ok" />;
    case 'failed':
      return <X size={12} className="z-fq-bad" />;
    default:
      return <Ban size={12} className="z-fq-muted" />;
  }
}

// The queue keeps its place: its head sits in the dock's fixed row under the panes and the open
// list above it has one height whatever it holds, so jobs coming and going move neither. Each row
// is drawn again only when its own job changes, and a finished row keeps the cancel button's
// room, so a row never shifts under the pointer between press and release.
export function TransferQueueList({ sessionId }: { sessionId: number | null }) {
  const { t } = useTranslation('filePane');
  const all = useTransferQueue((s) => s.jobs);
  const [open, setOpen] = useState(false);
  const jobs = sessionId === null ? [] : all.filter((j) => j.sessionId === sessionId);
  if (sessionId === null || jobs.length === 0) return null;
  const active = jobs.filter((j) => !isFinished(j)).length;
  const failed = jobs.filter((j) => j.state === 'failed').length;
  const finished = jobs.length - active;
  const q = useTransferQueue.getState();
  return (
    <div className={open ? 'z-fq z-fq-open' : 'z-fq'} data-testid="transfer-queue">
      <div className="z-fq-head">
        <button type="button" className="z-fq-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          {t('transferQueue.toggle')}
        </button>
        <span className="z-fq-count">
          {active > 0 ? t('transferQueue.inQueue', { count: active }) : t('transferQueue.recentCount', { count: jobs.length })}
          {failed > 0 && (
            <>
              {' · '}
              <span className="z-fq-bad">{t('transferQueue.failedCount', { count: failed })}</span>
            </>
          )}
        </span>
        {finished > 0 && (
          <button type="button" className="z-fq-clear" onClick={() => q.clearFinished(sessionId)}>
            {t('transferQueue.clearFinished')}
          </button>
        )}
      </div>
      {open && (
        <ul className="z-fq-list">
          {jobs.map((j) => (
            <QueueRow key={j.id} job={j} onCancel={q.cancelJob} />
          ))}
        </ul>
      )}
    </div>
  );
}

const QueueRow = memo(function QueueRow({ job: j, onCancel }: { job: TransferJob; onCancel: (id: number) => void }) {
  const { t } = useTranslation('filePane');
  return (
    <li className="z-fq-row" data-state={j.state}>
      <StateMark state={j.state} />
      {j.direction === 'upload' ? <ArrowUp size={12} /> : <ArrowDown size={12} />}
      {j.isDir && <Folder size={12} />}
      <span className="z-fq-name" title={j.sourcePath}>
        {j.name}
      </span>
      <span className="z-fq-status" title={j.failures.map((f) => `${f.path}: ${f.reason}`).join('\n') || undefined}>
        {jobStatusText(j, t)}
      </span>
      {isFinished(j) ? (
        <span className="z-fq-cancel-room" />
      ) : (
        <Tooltip label={t('common:actions.cancel')}>
          <button type="button" className="z-fq-cancel" aria-label={t('transferQueue.cancelAria', { name: j.name })} onClick={() => onCancel(j.id)}>
            <X size={12} />
          </button>
        </Tooltip>
      )}
    </li>
  );
});

export interface TransferBarProps {
  label: string;
  name: string;
  detail?: string;
  transferred: number;
  total: number | null;
  bytesPerSec: number;
  etaSecs: number | null;
  onCancel: () => void;
}

/** One line in the dock's fixed slot, the track along its lower edge: a folder's file count and
 *  current file go on the same line, so a folder and a file take the same room. */
export function TransferBar(p: TransferBarProps) {
  const { t } = useTranslation('sftpView');
  const known = p.total !== null && p.total > 0;
  const pct = known ? Math.min(100, Math.round((p.transferred / p.total!) * 100)) : null;
  let right = formatFileSize(p.transferred);
  if (known) right += ` / ${formatFileSize(p.total)}`;
  if (p.bytesPerSec > 0) right += ` · ${formatFileSize(p.bytesPerSec)}/s`;
  const eta = formatEta(p.etaSecs, t);
  if (eta) right += ` · ${eta}`;
  return (
    <div className="z-fbar" data-testid="transfer-bar">
      <div className="z-fbar-line">
        <span className="z-fbar-label">{p.label}</span>
        <span className="z-fbar-name">{p.name}</span>
        {p.detail && <span className="z-fbar-detail">{p.detail}</span>}
        {pct !== null && <span className="z-fbar-pct">{pct}%</span>}
        <span className="z-fbar-right">{right}</span>
        <Tooltip label={t('sftpView:transferBar.cancel')}>
          <button type="button" className="z-fbar-cancel" aria-label={t('sftpView:transferBar.cancel')} onClick={p.onCancel}>
            <X size={14} />
          </button>
        </Tooltip>
      </div>
      {pct !== null && (
        <div className="z-fbar-track">
          <div className="z-fbar-fill" style={{ width: `${pct}%` }} />
        </div>
      )}
    </div>
  );
}
