// Transfers of a file browser tab: sending a selection or dropped paths through the page-wide
// queue after the overwrite question, the transfer bar's figures from the queue's progress, and
// the summary and fresh listings once the session's queue has run empty.
import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { notify } from '../../core/toasts';
import { useTransferQueue, type JobInput } from '../../core/transfer_queue';
import type { FileEntry } from '../../core/types';
import { ask } from '../../widgets/confirm';
import { collisionQuestion, findCollisions, isSafeLocalName, localJoin, type SendItem } from './file_logic';
import { summariseTransfers, type TransferBarProps } from './transfer_views';
import type { Side, SftpListings } from './use_sftp_listings';

export function useSftpTransfers(l: SftpListings) {
  const core = useCore();
  const { t } = useTranslation('sftpView');
  const { t: tp } = useTranslation('filePane');
  const { sessionId, sidRef, local, remotePath, mounted } = l;
  const summarised = useRef(new Set<number>());

  // ---- completion
  const ticks = useTransferQueue((s) => (sessionId === null ? 0 : (s.idleTicks[sessionId] ?? 0)));
  useEffect(() => {
    if (ticks === 0 || sessionId === null) return;
    const jobs = useTransferQueue.getState().jobs.filter((j) => j.sessionId === sessionId && j.finishedAt !== undefined && !summarised.current.has(j.id));
    for (const j of jobs) summarised.current.add(j.id);
    const out = summariseTransfers(jobs, t);
    if (out?.kind === 'error') useApp.getState().setError(out.message);
    else if (out?.kind === 'info') notify.info(out.message);
    else if (out) notify.success(out.message);
    void l.listRemote(remotePath);
    void l.listLocal(local.path);
    // Runs on each new idle tick only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ticks]);

  // ---- sending
  const send = async (items: SendItem[], upload: boolean, remoteTarget = remotePath) => {
    const sid = sidRef.current;
    if (sid === null || items.length === 0) return;
    if (!upload && !local.path) return;
    let existing: FileEntry[] = [];
    try {
      existing = upload ? await core.sftpList(sid, remoteTarget) : (await core.localList(local.path)).entries;
    } catch (e) {
      // No listing: no question; a lost session takes nothing more.
      if (upload) await l.failed(e, sid, true);
    }
    if (!mounted() || sidRef.current !== sid) return;
    const collisions = findCollisions(items, existing);
    let chosen = items;
    if (collisions.length > 0) {
      const answer = await ask(collisionQuestion(collisions, upload, t));
      if (answer === 'cancel') return;
      if (answer === 'alt') chosen = items.filter((i) => !collisions.includes(i));
    }
    const jobs: JobInput[] = chosen.map((i) => {
      if (upload) return { sessionId: sid, direction: 'upload', name: i.name, isDir: i.isDir, sourcePath: i.path, target: remoteTarget };
      const job: JobInput = {
        sessionId: sid, direction: 'download', name: i.name, isDir: i.isDir, sourcePath: i.path,
        target: i.isDir ? local.path : localJoin(local.path, i.name, local.sep),
      };
      // A name from the server never becomes a path here unless it is one plain part.
      if (!isSafeLocalName(i.name, local.sep)) job.refused = tp('transferQueue.unsafeName', { name: i.name });
      return job;
    });
    useTransferQueue.getState().enqueue(jobs);
  };
  const selectedItems = (side: Side): SendItem[] => {
    const entries = (side === 'local' ? local.entries : l.remoteEntries) ?? [];
    const sel = side === 'local' ? l.localSel : l.remoteSel;
    return entries.filter((e) => sel.has(e.path)).map((e) => ({ path: e.path, name: e.name, isDir: e.isDir }));
  };
  const uploadSelected = () => void send(selectedItems('local'), true);
  const downloadSelected = () => void send(selectedItems('remote'), false);
  const cancelAll = () => sessionId !== null && useTransferQueue.getState().cancelSession(sessionId);

  // ---- the bar: a folder's progress before a file's
  const progress = useTransferQueue((s) => (sessionId === null ? undefined : s.progress[sessionId]));
  const treeProgress = progress?.tree ?? null;
  const fileProgress = progress?.file ?? null;
  const bar = useMemo((): Omit<TransferBarProps, 'onCancel'> | null => {
    if (treeProgress) {
      return {
        label: treeProgress.direction === 'download' ? t('transferBar.downloading') : t('transferBar.uploading'),
        name: treeProgress.rootName,
        detail: t('transferBar.filesProgress', { done: treeProgress.filesDone, count: treeProgress.filesTotal }) + (treeProgress.currentFile ? ` · ${treeProgress.currentFile}` : ''),
        transferred: treeProgress.bytesDone,
        total: treeProgress.bytesTotal > 0 ? treeProgress.bytesTotal : null,
        bytesPerSec: treeProgress.bytesPerSec,
        etaSecs: treeProgress.etaSecs,
      };
    }
    if (fileProgress) {
      return {
        label: fileProgress.direction === 'download' ? t('transferBar.downloading') : t('transferBar.uploading'),
        name: fileProgress.fileName,
        transferred: fileProgress.transferred,
        total: fileProgress.total,
        bytesPerSec: fileProgress.bytesPerSec,
        etaSecs: fileProgress.etaSecs,
      };
    }
    return null;
  }, [treeProgress, fileProgress, t]);

  return { send, uploadSelected, downloadSelected, cancelAll, bar };
}
