// The single-entry operations of the file browser: edit a remote file through a local copy that
// is offered for upload whenever it changes, properties with the mode, new folder, rename,
// delete (whole folder trees included) and copy path.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { notify } from '../../core/toasts';
import { useTransferQueue } from '../../core/transfer_queue';
import { shellOps } from '../../core/transport';
import type { DeleteSummary, FileEntry, LocalFileStat, StatEntry } from '../../core/types';
import { askConfirm, useConfirmStore } from '../../widgets/confirm';
import { Button, TextInput } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { Tooltip } from '../../widgets/tooltip';
import { formatFileSize, parseMode, remoteParent } from './file_logic';

type Translate = (key: string, opts?: Record<string, unknown>) => string;

export const EDIT_POLL_MS = 2000;

export interface EditCopy {
  remoteDir: string;
  localPath: string;
  name: string;
  baseline: LocalFileStat;
}

/** The question before a delete (`sftpView` catalogue). */
export function deleteQuestion(e: Pick<FileEntry, 'name' | 'isDir' | 'isSymlink'>, t: Translate) {
  const [title, message] = e.isSymlink
    ? ['delete.titleSymlink', 'delete.messageSymlink']
    : e.isDir
      ? ['delete.titleFolder', 'delete.messageFolderRecursive']
      : ['delete.titleFile', 'delete.messageFile'];
  return { title: t(title), message: t(message, { name: e.name }), confirmLabel: t('delete.confirm'), danger: true };
}

/** How a folder delete ended: an error with at most 5 failure lines, a cancellation or a success. */
export function deleteOutcome(name: string, s: DeleteSummary, t: Translate): { kind: 'error' | 'info' | 'success'; message: string } {
  const removed = t('summary.twoParts', { a: t('summary.file', { count: s.files }), b: t('summary.folder', { count: s.directories }) });
  if (s.failureCount > 0) {
    const lines = s.failures.slice(0, 5).map((f) => `${f.path}: ${f.reason}`);
    return { kind: 'error', message: [t('delete.failedSummary', { removed, count: s.failureCount }), ...lines].join('\n') };
  }
  if (s.cancelled) return { kind: 'info', message: t('delete.cancelled', { removed }) };
  return { kind: 'success', message: t('delete.successWithSummary', { name, removed }) };
}

export interface FileOpsContext {
  sessionId: number | null;
  vmName: string;
  remotePath: string;
  localPath: string;
  mounted: () => boolean;
  listRemote: () => void;
  listLocal: () => void;
  /** A step failed: told as an error, or as the loss of session `sid` when its text says so. */
  failed: (e: unknown, sid: number | null) => Promise<void>;
}

type Naming = { side: 'local' | 'remote'; mode: 'mkdir' | 'rename'; entry?: FileEntry; text: string };

export function useFileOps(ctx: FileOpsContext, active: boolean) {
  const core = useCore();
  const { t } = useTranslation('sftpView');
  const [copies, setCopies] = useState<EditCopy[]>([]);
  const [naming, setNaming] = useState<Naming | null>(null);
  const [props, setProps] = useState<{ stat: StatEntry; mode: string } | null>(null);
  const copiesRef = useRef(copies);
  copiesRef.current = copies;
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  const asking = useRef(false);
  const failed = (e: unknown, sid: number | null = null) => void ctxRef.current.failed(e, sid);

  const stopEditing = (c: EditCopy) => {
    setCopies((list) => list.filter((x) => x.localPath !== c.localPath));
    core.localEditDiscard(c.localPath).catch(() => {});
  };

  const editOnPc = async (entry: FileEntry) => {
    const { sessionId, remotePath } = ctxRef.current;
    if (sessionId === null) return;
    if (copiesRef.current.some((c) => c.name === entry.name && c.remoteDir === remotePath)) {
      notify.info(t('editing.alreadyOpen', { name: entry.name }));
      return;
    }
    try {
      const localPath = await core.localEditPath(entry.name);
      await useTransferQueue.getState().runSessionExclusive(sessionId, () => core.sftpDownload(sessionId, entry.path, localPath));
      const baseline = await core.localStat(localPath);
      await core.localOpenFile(localPath);
      if (!ctxRef.current.mounted()) {
        core.localEditDiscard(localPath).catch(() => {});
        return;
      }
      setCopies((list) => [...list, { remoteDir: remoteParent(entry.path), localPath, name: entry.name, baseline }]);
      notify.success(t('editing.started', { name: entry.name }));
    } catch (e) {
      failed(e, sessionId);
    }
  };

  // The poll of the edit copies: one question at a time, none while another is pending.
  useEffect(() => {
    if (copies.length === 0) return;
    const timer = setInterval(() => {
      if (asking.current || useConfirmStore.getState().pending || ctxRef.current.sessionId === null) return;
      asking.current = true;
      void (async () => {
        try {
          for (const c of copiesRef.current) {
            let st: LocalFileStat;
            try {
              st = await core.localStat(c.localPath);
            } catch {
              stopEditing(c);
              continue;
            }
            if (st.size === c.baseline.size && st.modifiedMs === c.baseline.modifiedMs) continue;
            const upload = await askConfirm({
              title: t('editing.changedTitle', { name: c.name }),
              message: t('editing.changedMessage', { name: c.name, dir: c.remoteDir }),
              confirmLabel: t('editing.upload'),
              cancelLabel: t('editing.notYet'),
            });
            setCopies((list) => list.map((x) => (x.localPath === c.localPath ? { ...x, baseline: st } : x)));
            const sid = ctxRef.current.sessionId;
            if (upload && sid !== null) {
              useTransferQueue.getState().enqueue([
                { sessionId: sid, direction: 'upload', name: c.name, isDir: false, sourcePath: c.localPath, target: c.remoteDir },
              ]);
            }
            break;
          }
        } finally {
          asking.current = false;
        }
      })();
    }, EDIT_POLL_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [copies.length > 0]);

  // The tab going discards every copy.
  useEffect(
    () => () => {
      for (const c of copiesRef.current) core.localEditDiscard(c.localPath).catch(() => {});
    },
    [core],
  );

  // Dialogs belong to the shown tab.
  useEffect(() => {
    if (!active) {
      setNaming(null);
      setProps(null);
    }
  }, [active]);

  const properties = async (entry: FileEntry) => {
    const sid = ctxRef.current.sessionId;
    if (sid === null) return;
    try {
      const stat = await core.sftpStat(sid, entry.path);
      if (ctxRef.current.mounted()) setProps({ stat, mode: stat.octal ?? '' });
    } catch (e) {
      failed(e, sid);
    }
  };

  const applyMode = async () => {
    const sid = ctxRef.current.sessionId;
    if (!props || sid === null) return;
    const text = props.mode.trim();
    const mode = parseMode(text);
    if (mode === null) {
      failed(t('mode.invalid', { input: props.mode }));
      return;
    }
    try {
      await core.sftpChmod(sid, props.stat.path, mode);
    } catch (e) {
      failed(e, sid);
      return;
    }
    notify.success(t('mode.applied', { name: props.stat.name, mode: text.padStart(4, '0') }));
    setProps(null);
    ctxRef.current.listRemote();
  };

  const submitNaming = async () => {
    if (!naming) return;
    const name = naming.text.trim();
    if (!name) return;
    const c = ctxRef.current;
    try {
      if (naming.mode === 'rename') {
        if (c.sessionId === null || !naming.entry) return;
        await core.sftpRename(c.sessionId, c.remotePath, naming.entry.name, name);
        notify.success(t('naming.renamed', { name }));
      } else if (naming.side === 'local') {
        await core.localMkdir(c.localPath, name);
        notify.success(t('naming.folderCreated', { name }));
      } else {
        if (c.sessionId === null) return;
        await core.sftpMkdir(c.sessionId, c.remotePath, name);
        notify.success(t('naming.folderCreated', { name }));
      }
    } catch (e) {
      failed(e, naming.side === 'remote' ? c.sessionId : null);
      return;
    }
    if (naming.side === 'local') c.listLocal();
    else c.listRemote();
    setNaming(null);
  };

  const remove = async (entry: FileEntry) => {
    const sid = ctxRef.current.sessionId;
    if (sid === null) return;
    if (!(await askConfirm(deleteQuestion(entry, t)))) return;
    try {
      if (entry.isDir && !entry.isSymlink) {
        const s = await useTransferQueue.getState().runSessionExclusive(sid, () => core.sftpDeleteDir(sid, entry.path));
        const out = deleteOutcome(entry.name, s, t);
        if (out.kind === 'error') useApp.getState().setError(out.message);
        else if (out.kind === 'info') notify.info(out.message);
        else notify.success(out.message);
      } else {
        await core.sftpDelete(sid, entry.path, entry.isDir, entry.isSymlink);
        notify.success(t('delete.success', { name: entry.name }));
      }
    } catch (e) {
      failed(e, sid);
    }
    ctxRef.current.listRemote();
  };

  const copyPath = async (entry: FileEntry) => {
    try {
      await shellOps.clipboardWriteText(entry.path);
      notify.success(t('copyPath.success'));
    } catch (e) {
      failed(e);
    }
  };

  const location = (side: 'local' | 'remote') => (side === 'local' ? t('panes.thisPc') : ctx.vmName);

  const namingTitle = !naming
    ? ''
    : naming.mode === 'rename'
      ? t('naming.renameTitle', { name: naming.entry?.name })
      : t('naming.newFolderTitle', { location: location(naming.side) });
  const views = (
    <>
      {naming && (
        <ModalDialog
          title={namingTitle}
          width={320}
          onClose={() => setNaming(null)}
        >
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void submitNaming();
            }}
          >
            {/* The old name comes selected, so typing replaces it. */}
            <TextInput autoFocus value={naming.text} aria-label={namingTitle} onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setNaming({ ...naming, text: e.target.value })} />
            <div className="z-row-end" style={{ marginTop: 12 }}>
              <Button onClick={() => setNaming(null)}>{t('common:actions.cancel')}</Button>
              <Button type="submit" variant="primary" disabled={!naming.text.trim()}>
                {naming.mode === 'rename' ? t('naming.rename') : t('naming.create')}
              </Button>
            </div>
          </form>
        </ModalDialog>
      )}
      {props && (
        <ModalDialog title={props.stat.name} width={460} onClose={() => setProps(null)}>
          <PropertyRows stat={props.stat} t={t} />
          <label className="z-label" htmlFor="z-mode-input">
            {t('mode.label')}
          </label>
          <TextInput
            id="z-mode-input"
            placeholder="0644"
            value={props.mode}
            onChange={(e) => setProps({ ...props, mode: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void applyMode();
              }
            }}
          />
          <div className="z-row-end" style={{ marginTop: 12 }}>
            <Button onClick={() => setProps(null)}>{t('mode.close')}</Button>
            <Button variant="primary" disabled={!props.mode.trim() || props.mode.trim() === props.stat.octal} onClick={() => void applyMode()}>
              {t('mode.apply')}
            </Button>
          </div>
        </ModalDialog>
      )}
    </>
  );

  const strip = copies.length > 0 && (
    <div className="z-fedit" data-testid="edit-strip">
      <span className="z-fedit-label">{t('editing.label')}</span>
      {copies.map((c) => (
        <Tooltip key={c.localPath} label={`${c.remoteDir === '/' ? '' : c.remoteDir}/${c.name}`}>
          <span className="z-fedit-chip">
            {c.name}
            <button type="button" aria-label={t('editing.stopEditing', { name: c.name })} onClick={() => stopEditing(c)}>
              <X size={11} />
            </button>
          </span>
        </Tooltip>
      ))}
      <span className="z-fedit-hint">{t('editing.hint')}</span>
    </div>
  );

  return {
    editOnPc: (e: FileEntry) => void editOnPc(e),
    properties: (e: FileEntry) => void properties(e),
    newFolder: (side: 'local' | 'remote') => setNaming({ side, mode: 'mkdir', text: '' }),
    rename: (entry: FileEntry) => setNaming({ side: 'remote', mode: 'rename', entry, text: entry.name }),
    remove: (e: FileEntry) => void remove(e),
    copyPath: (e: FileEntry) => void copyPath(e),
    views,
    strip,
  };
}

function PropertyRows({ stat: s, t }: { stat: StatEntry; t: Translate }) {
  const rows: [string, string][] = [];
  rows.push([t('info.pathLabel'), s.path]);
  rows.push([t('info.typeLabel'), s.isSymlink ? t('info.typeSymlink', { target: s.linkTarget ?? '?' }) : s.isDir ? t('info.typeFolder') : t('info.typeFile')]);
  if (!s.isDir && s.size !== null) rows.push([t('info.sizeLabel'), t('info.sizeBytes', { size: formatFileSize(s.size), bytes: s.size.toLocaleString() })]);
  if (s.modified) rows.push([t('info.modifiedLabel'), s.modified.replace('T', ' ').replace('Z', ' UTC')]);
  if (s.rwx) rows.push([t('info.permissionsLabel'), s.rwx]);
  if (s.uid !== null || s.gid !== null) {
    const ids = { uid: s.uid ?? '?', gid: s.gid ?? '?' };
    rows.push([t('info.ownerLabel'), s.user ? t('info.ownerValueWithUser', { ...ids, user: s.user }) : t('info.ownerValue', ids)]);
  }
  return (
    <dl className="z-fprops" data-testid="properties">
      {rows.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}
