// The file browser tab's smaller views: the column of actions between the panes, a remote row's
// buttons and the context menu of a row.
import { ArrowLeft, ArrowRight, GitCompare, Link, RefreshCw } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { ContextMenuItem } from '../../widgets/context_menu';
import { Button } from '../../widgets/controls';
import { IconButton } from '../../widgets/icon_button';
import { setIcon } from '../../widgets/icon_set';
import { Tooltip } from '../../widgets/tooltip';
import type { FileEntry } from '../../core/types';

type Translate = (key: string, opts?: Record<string, unknown>) => string;

/** What a row's buttons and menu can ask for. */
export interface RowCommands {
  open: (entry: FileEntry) => void;
  copyPath: (entry: FileEntry) => void;
  openTerminalHere: (entry: FileEntry) => void;
  editOnPc: (entry: FileEntry) => void;
  rename: (entry: FileEntry) => void;
  properties: (entry: FileEntry) => void;
  remove: (entry: FileEntry) => void;
}

export function contextItems(entry: FileEntry, remote: boolean, c: RowCommands, t: Translate): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (entry.isDir) items.push({ label: t('contextMenu.open'), onClick: () => c.open(entry) });
  items.push({ label: t('contextMenu.copyPath'), onClick: () => c.copyPath(entry) });
  if (remote) {
    items.push({ label: t('contextMenu.openTerminalHere'), separator: true, onClick: () => c.openTerminalHere(entry) });
    if (!entry.isDir) items.push({ label: t('contextMenu.editOnThisPc'), onClick: () => c.editOnPc(entry) });
    items.push({ label: t('contextMenu.rename'), separator: true, onClick: () => c.rename(entry) });
    items.push({ label: t('contextMenu.properties'), onClick: () => c.properties(entry) });
    items.push({
      label: entry.isDir && !entry.isSymlink ? t('contextMenu.deleteFolder') : t('contextMenu.delete'),
      danger: true,
      separator: true,
      onClick: () => c.remove(entry),
    });
  }
  return items;
}

/** The texts of a remote row's buttons, looked up once for all rows. */
export function rowActionLabels(t: Translate) {
  return {
    edit: t('rowActions.edit'), editAria: t('rowActions.editAria'), properties: t('rowActions.properties'),
    rename: t('rowActions.rename'), remove: t('rowActions.delete'),
  };
}
export type RowActionLabels = ReturnType<typeof rowActionLabels>;

// Made once: every remote row in view draws these four, from the pane's icon set (ROW_ICONS).
const EDIT_ICON = setIcon('edit');
const PROPERTIES_ICON = setIcon('info');
const RENAME_ICON = setIcon('rename');
const DELETE_ICON = setIcon('remove');

// Drawn by every remote row in view: the buttons' tooltips come from the pane's tooltip host.
export function RemoteRowActions({ entry, c, labels }: { entry: FileEntry; c: RowCommands; labels: RowActionLabels }) {
  return (
    <>
      {!entry.isDir && (
        <IconButton hostedTip label={labels.edit} ariaLabel={labels.editAria} onClick={() => c.editOnPc(entry)}>
          {EDIT_ICON}
        </IconButton>
      )}
      <IconButton hostedTip label={labels.properties} onClick={() => c.properties(entry)}>
        {PROPERTIES_ICON}
      </IconButton>
      <IconButton hostedTip label={labels.rename} onClick={() => c.rename(entry)}>
        {RENAME_ICON}
      </IconButton>
      <IconButton hostedTip label={labels.remove} onClick={() => c.remove(entry)}>
        {DELETE_ICON}
      </IconButton>
    </>
  );
}

/** Opens a lost session again. It takes the focus when the keyboard was in its pane, so the
 *  operator can press Enter at once, and hands it to the list it stands in when used, so the
 *  arrows work on the rows that come back. */
export function ReconnectButton({ label, onClick }: { label: string; onClick: () => void }) {
  const ref = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const pane = ref.current?.closest('[data-testid="file-pane"]');
    if (pane && pane.contains(document.activeElement)) ref.current!.focus();
  }, []);
  const use = () => {
    if (ref.current && ref.current === document.activeElement) ref.current.closest<HTMLElement>('[data-testid="file-list"]')?.focus();
    onClick();
  };
  return (
    <Button ref={ref} variant="primary" size="sm" icon={<RefreshCw size={13} />} className="z-fp-reconnect" onClick={use}>
      {label}
    </Button>
  );
}

export function MiddleColumn(p: {
  canUpload: boolean;
  canDownload: boolean;
  onUpload: () => void;
  onDownload: () => void;
  compare: boolean;
  onCompare: () => void;
  together: boolean;
  onTogether: () => void;
  localCount: number;
  remoteCount: number;
}) {
  const { t } = useTranslation('sftpView');
  return (
    <div className="z-sftp-middle">
      <IconButton className="z-sftp-send" label={t('toolbar.uploadSelected')} disabled={!p.canUpload} onClick={p.onUpload}>
        <ArrowRight size={16} />
      </IconButton>
      <IconButton className="z-sftp-send" label={t('toolbar.downloadSelected')} disabled={!p.canDownload} onClick={p.onDownload}>
        <ArrowLeft size={16} />
      </IconButton>
      <Tooltip label={t('toolbar.compareSides')} side="bottom">
        <button type="button" className="z-sftp-toggle" aria-pressed={p.compare} aria-label={t('toolbar.compareSides')} onClick={p.onCompare}>
          <GitCompare size={15} />
        </button>
      </Tooltip>
      <Tooltip label={t('toolbar.syncBrowse')} side="bottom">
        <button type="button" className="z-sftp-toggle" aria-pressed={p.together} aria-label={t('toolbar.syncBrowse')} onClick={p.onTogether}>
          <Link size={15} />
        </button>
      </Tooltip>
      <div className="z-sftp-counts">
        {p.localCount > 0 && <span className="z-sftp-count" data-testid="local-count">{p.localCount}↑</span>}
        {p.remoteCount > 0 && <span className="z-sftp-count" data-testid="remote-count">{p.remoteCount}↓</span>}
      </div>
    </div>
  );
}
