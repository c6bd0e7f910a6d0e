// The file browser tab: this PC on the left, one machine on the right over its own SFTP session,
// a column of actions between them, transfers through the page-wide queue after the overwrite
// question, dragging between the panes, and files dropped from the desktop. The listings, the
// transfers and the dragging are hooks beside it; this puts their parts on the screen.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { useBookmarks } from '../../core/bookmarks';
import { isUnreachable } from '../../core/connection_loss';
import type { FileEntry } from '../../core/types';
import { ContextMenu } from '../../widgets/context_menu';
import { useReconnectRequest } from '../app/reconnect_request';
import { FilePane } from './file_pane';
import { useFileOps } from './file_ops';
import { remoteParent } from './file_logic';
import { contextItems, MiddleColumn, ReconnectButton, RemoteRowActions, rowActionLabels, type RowCommands } from './sftp_parts';
import { TransferBar, TransferQueueList } from './transfer_views';
import { usePaneDrag } from './use_pane_drag';
import { useSftpListings, type Side } from './use_sftp_listings';
import { useSftpTransfers } from './use_sftp_transfers';
import './files.css';

const EMPTY: string[] = [];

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
  const { t } = useTranslation('sftpView');
  const { vmId } = tab;
  const rootRef = useRef<HTMLDivElement>(null);
  const [compare, setCompare] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: FileEntry; side: Side } | null>(null);
  const bookmarks = useBookmarks();
  const connected = tab.status === 'connected';

  const l = useSftpListings(tab);
  const { local, remotePath, remoteEntries, sessionId, lost } = l;
  const ops = useFileOps(
    {
      sessionId: lost ? null : sessionId,
      vmName: tab.vmName,
      remotePath,
      localPath: local.path,
      mounted: l.mounted,
      listRemote: () => void l.listRemote(remotePath),
      listLocal: () => void l.listLocal(local.path),
      failed: l.failed,
    },
    // A lost session takes its naming and properties dialogs with it.
    active && !lost,
  );
  const tr = useSftpTransfers(l);
  const { drag, dropOver, startDrag } = usePaneDrag({
    rootRef,
    takesDrops: () => active && connected && l.sidRef.current !== null,
    remotePath,
    uploadSelected: tr.uploadSelected,
    downloadSelected: tr.downloadSelected,
    send: tr.send,
  });

  useEffect(() => {
    if (!active) setMenu(null);
  }, [active]);

  // Toasts stand in the window's bottom corner, where the transfer bar's Cancel and the queue
  // are: while this view shows, they stand above its dock instead.
  const dockRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const dock = dockRef.current;
    if (!active || !dock) return;
    const root = document.documentElement;
    const place = () => root.style.setProperty('--z-toasts-bottom', `${Math.max(16, Math.round(window.innerHeight - dock.getBoundingClientRect().top + 8))}px`);
    place();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(dock);
    window.addEventListener('resize', place);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', place);
      root.style.removeProperty('--z-toasts-bottom');
    };
  }, [active]);

  const commands = (side: Side): RowCommands => ({
    open: side === 'local' ? l.openLocal : l.openRemote,
    copyPath: ops.copyPath,
    openTerminalHere: (entry) => useApp.getState().openTerminalFrom(tab, entry.isDir ? entry.path : remoteParent(entry.path)),
    editOnPc: ops.editOnPc,
    rename: ops.rename,
    properties: ops.properties,
    remove: ops.remove,
  });
  const remoteCommands = commands('remote');
  const rowLabels = useMemo(() => rowActionLabels(t), [t]);

  const remoteBookmarks = bookmarks.remote[String(vmId)] ?? EMPTY;
  const remoteRecent = bookmarks.recentRemote[String(vmId)] ?? EMPTY;
  const countSel = (entries: FileEntry[] | null, sel: ReadonlySet<string>) => (entries ?? []).filter((e) => sel.has(e.path)).length;
  const localCount = countSel(local.entries, l.localSel);
  const remoteCount = countSel(remoteEntries, l.remoteSel);
  const shownRemote = connected ? remoteEntries : null;
  // A machine out of reach is told in the page's words, with the core's as the detail.
  const unreachable = tab.status === 'error' && !!tab.error && isUnreachable(tab.error);
  const remoteError = lost
    ? t('panes.connectionLost', { name: tab.vmName })
    : unreachable
      ? t('panes.unreachable', { name: tab.vmName })
      : tab.status === 'error'
        ? tab.error || t('panes.connectionFailed')
        : null;
  // A lost session, or one that could not be opened, is opened again from the pane.
  const offerReconnect = (lost || tab.status === 'error') && l.session.picker === null;
  // The tab menu's Reconnect does what the pane's button does.
  useReconnectRequest(tab, () => {
    if (offerReconnect) l.reconnect();
  });
  const dragCount = drag ? (drag.from === 'local' ? localCount : remoteCount) : 0;
  const dragTarget = drag?.from === 'local' ? tab.vmName : t('panes.thisPc');

  return (
    <div ref={rootRef} className="z-sftp" data-testid="sftp-view" data-status={tab.status} data-lost={lost || undefined}>
      <div className="z-sftp-panes">
        <FilePane
          side="local"
          highlight={drag?.started && drag.over === 'local' && drag.from !== 'local'}
          title={t('panes.thisPc')}
          path={local.path}
          entries={local.entries}
          error={l.localError}
          selected={l.localSel}
          onSelect={(path, add) => l.setLocalSel((s) => clickSelection(s, path, add))}
          onSelectRange={(paths) => l.setLocalSel(new Set(paths))}
          onRowContextMenu={(entry, x, y) => setMenu({ x, y, entry, side: 'local' })}
          onTransfer={tr.uploadSelected}
          onRowDragStart={startDrag('local')}
          compareWith={compare ? remoteEntries : null}
          bookmarks={bookmarks.local}
          recent={bookmarks.recentLocal}
          onToggleBookmark={(path) => useBookmarks.getState().toggleLocal(path)}
          onOpen={l.openLocal}
          onNavigate={(path) => void l.listLocal(path)}
          onUp={l.upLocal}
          canGoUp={local.parent !== null}
          onRefresh={() => void l.listLocal(local.path)}
          onNewFolder={() => ops.newFolder('local')}
        />
        <MiddleColumn
          canUpload={connected && localCount > 0}
          canDownload={connected && remoteCount > 0 && !!local.path}
          onUpload={tr.uploadSelected}
          onDownload={tr.downloadSelected}
          compare={compare}
          onCompare={() => setCompare(!compare)}
          together={l.together}
          onTogether={() => l.setTogether(!l.together)}
          localCount={localCount}
          remoteCount={remoteCount}
        />
        <FilePane
          side="remote"
          highlight={drag?.started && drag.over === 'remote' && drag.from !== 'remote'}
          title={tab.vmName}
          subtitle={t('panes.onVm')}
          path={remotePath}
          entries={shownRemote}
          error={remoteError}
          errorDetail={unreachable ? tab.error : null}
          errorAction={offerReconnect && <ReconnectButton label={t('panes.reconnect')} onClick={l.reconnect} />}
          disabled={!connected}
          selected={l.remoteSel}
          onSelect={(path, add) => l.setRemoteSel((s) => clickSelection(s, path, add))}
          onSelectRange={(paths) => l.setRemoteSel(new Set(paths))}
          onRowContextMenu={(entry, x, y) => setMenu({ x, y, entry, side: 'remote' })}
          onTransfer={tr.downloadSelected}
          onRowDragStart={startDrag('remote')}
          compareWith={compare ? local.entries : null}
          bookmarks={remoteBookmarks}
          recent={remoteRecent}
          onToggleBookmark={(path) => useBookmarks.getState().toggleRemote(vmId, path)}
          onOpen={l.openRemote}
          onNavigate={(path) => void l.listRemote(path)}
          onUp={l.upRemote}
          canGoUp={remotePath !== '' && remotePath !== '/'}
          onRefresh={() => void l.listRemote(remotePath)}
          onNewFolder={() => ops.newFolder('remote')}
          onRename={ops.rename}
          onDelete={ops.remove}
          rowActions={(entry) => <RemoteRowActions entry={entry} c={remoteCommands} labels={rowLabels} />}
        />
      </div>
      {/* Fixed rows under the panes: jobs starting and ending never move the panes. */}
      <div ref={dockRef} className="z-sftp-dock">
        <div className="z-sftp-barslot">{tr.bar && <TransferBar {...tr.bar} onCancel={tr.cancelAll} />}</div>
        <div className="z-sftp-foot">
          <TransferQueueList sessionId={sessionId} />
          {ops.strip}
        </div>
      </div>
      {l.session.pickerView}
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
      {menu && <ContextMenu x={menu.x} y={menu.y} items={contextItems(menu.entry, menu.side === 'remote', commands(menu.side), t)} onClose={() => setMenu(null)} />}
      {ops.views}
    </div>
  );
}
