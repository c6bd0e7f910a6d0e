// The two listings of a file browser tab: the machine's side over the tab's own SFTP session
// (connected through the shared connect step, watched by the transfer queue) and this PC's side,
// each with its selection; browsing into folders, up, and both sides together. A session whose
// connection is gone is closed and shown so, and can be opened again in the folders shown.
// Answers that arrive after the tab went away change nothing.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { useBookmarks } from '../../core/bookmarks';
import { useCore } from '../../core/core_context';
import { isLostSession } from '../../core/connection_loss';
import { errorText } from '../../core/errors';
import { useTransferQueue } from '../../core/transfer_queue';
import type { FileEntry } from '../../core/types';
import { useSessionConnect } from '../session/session_connect';
import { remoteParent } from './file_logic';

export type Side = 'local' | 'remote';

export interface LocalListing {
  path: string;
  parent: string | null;
  sep: string;
  entries: FileEntry[] | null;
}

export function useSftpListings(tab: WorkspaceTab) {
  const core = useCore();
  const { t } = useTranslation('sftpView');
  const { tabId, vmId } = tab;
  const tokenRef = useRef<object | null>(null);
  const sidRef = useRef<number | null>(null);
  const initialPathRef = useRef('/');
  const [sessionId, setSessionId] = useState<number | null>(null);
  const [remotePath, setRemotePath] = useState('');
  const [remoteEntries, setRemoteEntries] = useState<FileEntry[] | null>(null);
  const [remoteSel, setRemoteSel] = useState<ReadonlySet<string>>(new Set());
  const [local, setLocal] = useState<LocalListing>({ path: '', parent: null, sep: '/', entries: null });
  const [localSel, setLocalSel] = useState<ReadonlySet<string>>(new Set());
  const [localError, setLocalError] = useState<string | null>(null);
  const [together, setTogether] = useState(false);
  const [lost, setLost] = useState(false);
  const remotePathRef = useRef(remotePath);
  remotePathRef.current = remotePath;
  const mounted = () => tokenRef.current !== null;
  const setError = (text: string) => useApp.getState().setError(text);

  /** The session's connection is gone: its queued transfers are cancelled, the core lets go of
   *  it, and the tab shows it lost until it is opened again. */
  const markLost = () => {
    const sid = sidRef.current;
    if (sid === null || !mounted()) return;
    sidRef.current = null;
    useTransferQueue.getState().cancelSession(sid);
    core.sftpClose(sid).catch(() => {});
    useApp.getState().updateTab(tabId, { status: 'closed', sessionId: null });
    setRemoteEntries(null);
    setLost(true);
  };
  /** A remote step of session `sid` failed: the loss of the session, told once by the pane, or
   *  unless quiet the failure's text. A text that does not tell (a transfer channel's, a server's
   *  refusal) is followed by one look at the session, and is shown only when the session is
   *  still there. */
  const failed = async (e: unknown, sid: number | null, quiet = false) => {
    if (!mounted()) return;
    const text = errorText(e);
    const current = sid !== null && sid === sidRef.current;
    if (isLostSession(text)) {
      if (current) markLost();
      return;
    }
    if (current && !quiet) {
      try {
        await core.sftpStat(sid, remotePathRef.current || '/');
      } catch (probe) {
        if (isLostSession(errorText(probe)) && sid === sidRef.current) {
          markLost();
          return;
        }
      }
    }
    if (!quiet && mounted()) setError(text);
  };

  const listRemote = async (path: string, quiet = false): Promise<boolean> => {
    const sid = sidRef.current;
    if (sid === null) return false;
    try {
      const entries = await core.sftpList(sid, path);
      if (!mounted() || sid !== sidRef.current) return false;
      setRemotePath(path);
      setRemoteEntries(entries);
      setRemoteSel(new Set());
      useBookmarks.getState().visitRemote(vmId, path);
      return true;
    } catch (e) {
      await failed(e, sid, quiet);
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
      // Opened again: the folder shown before comes first, and the lost session's jobs go.
      const shown = remotePathRef.current;
      if (sessionId !== null && sessionId !== sid) useTransferQueue.getState().forgetSession(sessionId);
      setSessionId(sid);
      sidRef.current = sid;
      setLost(false);
      useTransferQueue.getState().watchSession(sid);
      if (shown && (await listRemote(shown, true))) return;
      const last = useBookmarks.getState().lastRemote[String(vmId)];
      if (!last || !(await listRemote(last, true))) await listRemote(initialPathRef.current);
    },
  });

  /** Opens the session again, with the credential used last, in the folders shown. */
  const reconnect = () => {
    if (sidRef.current !== null) return;
    setLost(false);
    void session.retry();
  };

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

  // ---- navigation, on both sides at once while browsing together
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

  return {
    session, sidRef, sessionId, mounted, lost, failed, reconnect,
    remotePath, remoteEntries, remoteSel, setRemoteSel, listRemote,
    local, localSel, setLocalSel, localError, listLocal,
    together, setTogether, openLocal, openRemote, upLocal, upRemote,
  };
}

export type SftpListings = ReturnType<typeof useSftpListings>;
