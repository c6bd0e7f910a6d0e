// The file browser tab: this PC on the left, one machine on the right over its own SFTP session,
// a column of actions between them, transfers through the page-wide queue after the overwrite
// question, dragging between the panes, and files dropped from the desktop. Answers that arrive
// after the tab went away change nothing.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { ArrowLeft, ArrowRight, GitCompare, Info, Link, Pencil, SquarePen, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { useBookmarks } from '../../core/bookmarks';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { useCoreEvent } from '../../core/events';
import { notify } from '../../core/toasts';
import { useTransferQueue, type JobInput } from '../../core/transfer_queue';
import type { FileEntry, TransferProgress, TreeProgress } from '../../core/types';
import { ask } from '../../widgets/confirm';
import { ContextMenu, type ContextMenuItem } from '../../widgets/context_menu';
import { IconButton } from '../../widgets/icon_button';
import { Tooltip } from '../../widgets/tooltip';
import { useSessionConnect } from '../session/session_connect';
import { FilePane } from './file_pane';
import { useFileOps } from './file_ops';
import {
  collisionQuestion, droppedName, findCollisions, isSafeLocalName, localJoin, remoteJoin, remoteParent, type SendItem,
} from './file_logic';
import { summariseTransfers, TransferBar, TransferQueueList } from './transfer_views';
import './files.css';

type Side = 'local' | 'remote';
const DRAG_START_PX = 5;
const EMPTY: string[] = [];

interface DragState {
  from: Side;
  startX: number;
  startY: number;
  x: number;
  y: number;
  over: Side | null;
  started: boolean;
}

/** Selection after a click: the only selected path clicked again clears it; additive toggles. */
export function clickSelection(sel: ReadonlySet<string>, path: string, additive: boolean): Set<string> {
  if (additive) {
    const next = new Set(sel);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return next;
  }
  return sel.size === 1 && sel.has(path) ? new Set() : new Set([path]);
}

export function SftpView({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const core = useCore();
  const { t } = useTranslation('sftpView');
  const { t: tp } = useTranslation('filePane');
  const { tabId, vmId } = tab;
  const tokenRef = useRef<object | null>(null);
  const sidRef = useRef<number | null>(null);
  const initialPathRef = useRef('/');
  const [sessionId, setSessionId] = useState<number | null>(null);
  const [remotePath, setRemotePath] = useState('');
  const [remoteEntries, setRemoteEntries] = useState<FileEntry[] | null>(null);
  const [remoteSel, setRemoteSel] = useState<ReadonlySet<string>>(new Set());
  const [local, setLocal] = useState<{ path: string; parent: string | null; sep: string; entries: FileEntry[] | null }>({
    path: '', parent: null, sep: '/', entries: null,
  });
  const [localSel, setLocalSel] = useState<ReadonlySet<string>>(new Set());
  const [localError, setLocalError] = useState<string | null>(null);
  const [fileProgress, setFileProgress] = useState<TransferProgress | null>(null);
  const [treeProgress, setTreeProgress] = useState<TreeProgress | null>(null);
  const summarised = useRef(new Set<number>());
  const [compare, setCompare] = useState(false);
  const [together, setTogether] = useState(false);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [dropOver, setDropOver] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: FileEntry; side: Side } | null>(null);
  const bookmarks = useBookmarks();
  const connected = tab.status === 'connected';
  const mounted = () => tokenRef.current !== null;
  const setError = (text: string) => useApp.getState().setError(text);

  // ---- listing
  const listRemote = async (path: string, quiet = false): Promise<boolean> => {
    const sid = sidRef.current;
    if (sid === null) return false;
    try {
      const entries = await core.sftpList(sid, path);
      if (!mounted()) return false;
      setRemotePath(path);
      setRemoteEntries(entries);
      setRemoteSel(new Set());
      useBookmarks.getState().visitRemote(vmId, path);
      return true;
    } catch (e) {
      if (!quiet && mounted()) setError(errorText(e));
      return false;
    }
  };
  const listLocal = async (path: string | null, quiet = false): Promise<boolean> => {
    try {
      const l = await core.localList(path);
      if (!mounted()) return false;
      setLocal({ path: l.path, parent: l.parent, sep: l.separator, entries: l.entries });
      setLocalSel(new Set());
      setLocalError(null);
      useBookmarks.getState().visitLocal(l.path);
      return true;
    } catch (e) {
      if (!quiet && mounted()) setLocalError(errorText(e));
      return false;
    }
  };

  const session = useSessionConnect({
    tabId,
    vmId,
    current: () => tokenRef.current,
    open: async (cred) => {
      const r = await core.sftpOpen(vmId, cred.id);
      initialPathRef.current = r.initialPath;
      return r.sessionId;
    },
    discard: (sid) => {
      core.sftpClose(sid).catch(() => {});
    },
    noCredentialError: t('connect.noCredential'),
    onConnected: async (sid) => {
      sidRef.current = sid;
      setSessionId(sid);
      const last = useBookmarks.getState().lastRemote[String(vmId)];
      if (!last || !(await listRemote(last, true))) await listRemote(initialPathRef.current);
    },
  });

  useEffect(() => {
    const token = {};
    tokenRef.current = token;
    void session.choose();
    const last = useBookmarks.getState().lastLocal;
    void (async () => {
      if (!last || !(await listLocal(last, true))) await listLocal(null);
    })();
    return () => {
      tokenRef.current = null;
      const sid = sidRef.current;
      if (sid !== null) useTransferQueue.getState().forgetSession(sid);
    };
    // Once per tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const ops = useFileOps(
    {
      sessionId,
      vmName: tab.vmName,
      remotePath,
      localPath: local.path,
      mounted,
      listRemote: () => void listRemote(remotePath),
      listLocal: () => void listLocal(local.path),
      clearFileProgress: () => {
        latest.current.file = null;
        setFileProgress(null);
      },
    },
    active,
  );

  // ---- progress and completion
  // A folder of small files brings thousands of events a second; the bar takes the latest one
  // once a frame, so the page never falls behind them.
  const latest = useRef<{ file?: TransferProgress | null; tree?: TreeProgress | null; frame: number | null }>({ frame: null });
  const showLatest = () => {
    const l = latest.current;
    if (l.frame !== null) return;
    l.frame = requestAnimationFrame(() => {
      l.frame = null;
      if (!mounted()) return;
      if (l.file !== undefined) setFileProgress(l.file);
      if (l.tree !== undefined) setTreeProgress(l.tree);
      l.file = undefined;
      l.tree = undefined;
    });
  };
  useEffect(() => () => {
    if (latest.current.frame !== null) cancelAnimationFrame(latest.current.frame);
  }, []);
  useCoreEvent('sftp-progress', (p) => {
    if (p.sessionId !== sidRef.current) return;
    latest.current.file = p;
    showLatest();
    if (p.done) useTransferQueue.getState().noteFileBytes(p.sessionId, p.transferred);
  });
  useCoreEvent('sftp-tree-progress', (p) => {
    if (p.sessionId !== sidRef.current) return;
    useTransferQueue.getState().noteTreeTotal(p.sessionId, p.filesTotal);
    latest.current.tree = p.done ? null : p;
    showLatest();
  });
  const ticks = useTransferQueue((s) => (sessionId === null ? 0 : (s.idleTicks[sessionId] ?? 0)));
  useEffect(() => {
    if (ticks === 0 || sessionId === null) return;
    latest.current.file = null;
    latest.current.tree = null;
    setFileProgress(null);
    setTreeProgress(null);
    const jobs = useTransferQueue.getState().jobs.filter((j) => j.sessionId === sessionId && j.finishedAt !== undefined && !summarised.current.has(j.id));
    for (const j of jobs) summarised.current.add(j.id);
    const out = summariseTransfers(jobs, t);
    if (out?.kind === 'error') setError(out.message);
    else if (out?.kind === 'info') notify.info(out.message);
    else if (out) notify.success(out.message);
    void listRemote(remotePath);
    void listLocal(local.path);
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
    } catch {
      /* no listing: no question */
    }
    if (!mounted()) return;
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
    const entries = (side === 'local' ? local.entries : remoteEntries) ?? [];
    const sel = side === 'local' ? localSel : remoteSel;
    return entries.filter((e) => sel.has(e.path)).map((e) => ({ path: e.path, name: e.name, isDir: e.isDir }));
  };
  const uploadSelected = () => void send(selectedItems('local'), true);
  const downloadSelected = () => void send(selectedItems('remote'), false);

  // ---- dragging between the panes
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const liveSend = useRef({ uploadSelected, downloadSelected });
  liveSend.current = { uploadSelected, downloadSelected };
  const startDrag = (from: Side) => (_: FileEntry, e: MouseEvent) =>
    setDrag({ from, startX: e.clientX, startY: e.clientY, x: e.clientX, y: e.clientY, over: null, started: false });
  useEffect(() => {
    if (!drag) return;
    const sideAt = (x: number, y: number): Side | null => {
      const el = document.elementFromPoint?.(x, y)?.closest<HTMLElement>('[data-side]');
      return el && el.closest('.z-sftp') === rootRef.current ? (el.dataset.side as Side) : null;
    };
    const move = (e: globalThis.MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (e.buttons === 0) return setDrag(null);
      const started = d.started || Math.abs(e.clientX - d.startX) >= DRAG_START_PX || Math.abs(e.clientY - d.startY) >= DRAG_START_PX;
      setDrag({ ...d, x: e.clientX, y: e.clientY, over: started ? sideAt(e.clientX, e.clientY) : null, started });
    };
    const up = (e: globalThis.MouseEvent) => {
      const d = dragRef.current;
      setDrag(null);
      if (!d?.started) return;
      const over = sideAt(e.clientX, e.clientY);
      if (over && over !== d.from) {
        if (d.from === 'local') liveSend.current.uploadSelected();
        else liveSend.current.downloadSelected();
      }
    };
    const blur = (e: FocusEvent) => {
      if (e.target === window) setDrag(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    window.addEventListener('blur', blur, true);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      window.removeEventListener('blur', blur, true);
    };
  }, [drag !== null]); // eslint-disable-line react-hooks/exhaustive-deps
  const rootRef = useRef<HTMLDivElement>(null);

  // ---- drops from the desktop: only the shown, connected tab takes them
  const takesDrops = () => active && connected && sidRef.current !== null;
  useCoreEvent('drag-enter', () => takesDrops() && setDropOver(true));
  useCoreEvent('drag-over', () => takesDrops() && setDropOver(true));
  useCoreEvent('drag-leave', () => setDropOver(false));
  useCoreEvent('drag-drop', (p) => {
    setDropOver(false);
    if (!takesDrops()) return;
    const target = remotePath;
    void (async () => {
      const items = await Promise.all(
        (p.paths ?? []).map(async (path): Promise<SendItem> => {
          const isDir = await core.localList(path).then(() => true, () => false);
          return { path, name: droppedName(path), isDir };
        }),
      );
      await send(items, true, target);
    })();
  });

  useEffect(() => {
    if (!active) setMenu(null);
  }, [active]);

  // ---- navigation
  const findDir = (entries: FileEntry[] | null, name: string) => entries?.find((e) => e.isDir && e.name === name);
  const openLocal = (e: FileEntry) => {
    if (!e.isDir) return;
    void listLocal(e.path);
    const twin = together ? findDir(remoteEntries, e.name) : undefined;
    if (twin) void listRemote(twin.path);
  };
  const openRemote = (e: FileEntry) => {
    if (!e.isDir) return;
    void listRemote(e.path);
    const twin = together ? findDir(local.entries, e.name) : undefined;
    if (twin) void listLocal(twin.path);
  };
  const upLocal = () => {
    if (local.parent === null) return;
    void listLocal(local.parent);
    if (together && remotePath && remotePath !== '/') void listRemote(remoteParent(remotePath));
  };
  const upRemote = () => {
    if (!remotePath || remotePath === '/') return;
    void listRemote(remoteParent(remotePath));
    if (together && local.parent !== null) void listLocal(local.parent);
  };

  const contextItems = (entry: FileEntry, side: Side): ContextMenuItem[] => {
    const items: ContextMenuItem[] = [];
    if (entry.isDir) items.push({ label: t('contextMenu.open'), onClick: () => (side === 'local' ? openLocal(entry) : openRemote(entry)) });
    items.push({ label: t('contextMenu.copyPath'), onClick: () => ops.copyPath(entry) });
    if (side === 'remote') {
      items.push({
        label: t('contextMenu.openTerminalHere'),
        separator: true,
        onClick: () => useApp.getState().openTerminalFrom(tab, entry.isDir ? entry.path : remoteParent(entry.path)),
      });
      if (!entry.isDir) items.push({ label: t('contextMenu.editOnThisPc'), onClick: () => ops.editOnPc(entry) });
      items.push({ label: t('contextMenu.rename'), separator: true, onClick: () => ops.rename(entry) });
      items.push({ label: t('contextMenu.properties'), onClick: () => ops.properties(entry) });
      items.push({
        label: entry.isDir && !entry.isSymlink ? t('contextMenu.deleteFolder') : t('contextMenu.delete'),
        danger: true,
        separator: true,
        onClick: () => ops.remove(entry),
      });
    }
    return items;
  };

  const rowActions = (entry: FileEntry) => (
    <>
      {!entry.isDir && (
        <IconButton label={t('rowActions.edit')} ariaLabel={t('rowActions.editAria')} onClick={() => ops.editOnPc(entry)}>
          <SquarePen size={13} />
        </IconButton>
      )}
      <IconButton label={t('rowActions.properties')} onClick={() => ops.properties(entry)}>
        <Info size={13} />
      </IconButton>
      <IconButton label={t('rowActions.rename')} onClick={() => ops.rename(entry)}>
        <Pencil size={13} />
      </IconButton>
      <IconButton label={t('rowActions.delete')} onClick={() => ops.remove(entry)}>
        <Trash2 size={13} />
      </IconButton>
    </>
  );

  const remoteBookmarks = bookmarks.remote[String(vmId)] ?? EMPTY;
  const remoteRecent = bookmarks.recentRemote[String(vmId)] ?? EMPTY;
  const countSel = (entries: FileEntry[] | null, sel: ReadonlySet<string>) => (entries ?? []).filter((e) => sel.has(e.path)).length;
  const localCount = countSel(local.entries, localSel);
  const remoteCount = countSel(remoteEntries, remoteSel);
  const shownRemote = connected ? remoteEntries : null;
  const remoteError = tab.status === 'error' ? tab.error || t('panes.connectionFailed') : null;
  const dragCount = drag ? (drag.from === 'local' ? localCount : remoteCount) : 0;
  const dragTarget = drag?.from === 'local' ? tab.vmName : t('panes.thisPc');
  const cancelAll = () => sessionId !== null && useTransferQueue.getState().cancelSession(sessionId);
  const bar = useMemo(() => {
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

  return (
    <div ref={rootRef} className="z-sftp" data-testid="sftp-view" data-status={tab.status}>
      {bar && <TransferBar {...bar} onCancel={cancelAll} />}
      {ops.strip}
      <div className="z-sftp-panes">
        <FilePane
          side="local"
          highlight={drag?.started && drag.over === 'local' && drag.from !== 'local'}
          title={t('panes.thisPc')}
          path={local.path}
          entries={local.entries}
          error={localError}
          selected={localSel}
          onSelect={(path, add) => setLocalSel((s) => clickSelection(s, path, add))}
          onSelectRange={(paths) => setLocalSel(new Set(paths))}
          onRowContextMenu={(entry, x, y) => setMenu({ x, y, entry, side: 'local' })}
          onTransfer={uploadSelected}
          onRowDragStart={startDrag('local')}
          compareWith={compare ? remoteEntries : null}
          bookmarks={bookmarks.local}
          recent={bookmarks.recentLocal}
          onToggleBookmark={(path) => useBookmarks.getState().toggleLocal(path)}
          onOpen={openLocal}
          onNavigate={(path) => void listLocal(path)}
          onUp={upLocal}
          canGoUp={local.parent !== null}
          onRefresh={() => void listLocal(local.path)}
          onNewFolder={() => ops.newFolder('local')}
        />
        <div className="z-sftp-middle">
          <IconButton className="z-sftp-send" label={t('toolbar.uploadSelected')} disabled={!connected || localCount === 0} onClick={uploadSelected}>
            <ArrowRight size={16} />
          </IconButton>
          <IconButton
            className="z-sftp-send"
            label={t('toolbar.downloadSelected')}
            disabled={!connected || remoteCount === 0 || !local.path}
            onClick={downloadSelected}
          >
            <ArrowLeft size={16} />
          </IconButton>
          <Tooltip label={t('toolbar.compareSides')} side="bottom">
            <button type="button" className="z-sftp-toggle" aria-pressed={compare} aria-label={t('toolbar.compareSides')} onClick={() => setCompare(!compare)}>
              <GitCompare size={15} />
            </button>
          </Tooltip>
          <Tooltip label={t('toolbar.syncBrowse')} side="bottom">
            <button type="button" className="z-sftp-toggle" aria-pressed={together} aria-label={t('toolbar.syncBrowse')} onClick={() => setTogether(!together)}>
              <Link size={15} />
            </button>
          </Tooltip>
          {localCount > 0 && <span className="z-sftp-count" data-testid="local-count">{localCount}↑</span>}
          {remoteCount > 0 && <span className="z-sftp-count" data-testid="remote-count">{remoteCount}↓</span>}
        </div>
        <FilePane
          side="remote"
          highlight={drag?.started && drag.over === 'remote' && drag.from !== 'remote'}
          title={tab.vmName}
          subtitle={t('panes.onVm')}
          path={remotePath}
          entries={shownRemote}
          error={remoteError}
          disabled={!connected}
          selected={remoteSel}
          onSelect={(path, add) => setRemoteSel((s) => clickSelection(s, path, add))}
          onSelectRange={(paths) => setRemoteSel(new Set(paths))}
          onRowContextMenu={(entry, x, y) => setMenu({ x, y, entry, side: 'remote' })}
          onTransfer={downloadSelected}
          onRowDragStart={startDrag('remote')}
          compareWith={compare ? local.entries : null}
          bookmarks={remoteBookmarks}
          recent={remoteRecent}
          onToggleBookmark={(path) => useBookmarks.getState().toggleRemote(vmId, path)}
          onOpen={openRemote}
          onNavigate={(path) => void listRemote(path)}
          onUp={upRemote}
          canGoUp={remotePath !== '' && remotePath !== '/'}
          onRefresh={() => void listRemote(remotePath)}
          onNewFolder={() => ops.newFolder('remote')}
          onRename={ops.rename}
          onDelete={ops.remove}
          rowActions={rowActions}
        />
      </div>
      <TransferQueueList sessionId={sessionId} />
      {session.pickerView}
      {drag?.started && (
        <div className="z-sftp-drag" style={{ left: drag.x + 14, top: drag.y + 14 }} data-testid="drag-indicator">
          {t('dragIndicator.item', { count: dragCount })}{' '}
          {drag.over && drag.over !== drag.from ? t('dragIndicator.arrowTo', { target: dragTarget }) : t('dragIndicator.dropOnOtherSide')}
        </div>
      )}
      {dropOver && (
        <div className="z-sftp-drop" data-testid="drop-overlay">
          {t('dropOverlay.hint')} {remotePath}
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={contextItems(menu.entry, menu.side)} onClose={() => setMenu(null)} />}
      {ops.views}
    </div>
  );
}
