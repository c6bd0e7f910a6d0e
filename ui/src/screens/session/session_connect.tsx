// The connect step a live tab (terminal, file browser) shares: read the machine's credentials,
// connect at once with the only one, or let the user pick among several; keep the tab's status
// and error; remember the credential used, so a later retry takes it again. What follows a
// connect (output, reconnect, host-key trust) stays with the tab. Every step after an await goes
// on only while `current()` still returns the token it started with (the tab's live widget).
import { useRef, useState, type ReactNode } from 'react';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import type { Credential } from '../../core/types';
import { CredentialPicker } from '../terminal/credential_picker';

export interface SessionConnectOptions {
  tabId: string;
  vmId: number;
  /** The token the tab's steps belong to; null while there is none (not mounted). */
  current: () => object | null;
  /** Opens the session; answers its id. */
  open: (cred: Credential) => Promise<number>;
  /** Ends a session that opened after its tab went away. */
  discard: (sessionId: number) => void;
  /** The tab's error when the machine has no credential. */
  noCredentialError: string;
  /** Called first on every connect, before the status changes. */
  onConnecting?: (cred: Credential) => void;
  /** Called once the tab shows the session as connected. */
  onConnected: (sessionId: number) => void | Promise<void>;
  onFailed?: (message: string) => void;
  onNoCredential?: () => void;
}

export interface SessionConnect {
  /** The credentials on offer while the picker is shown; null otherwise. */
  picker: Credential[] | null;
  pickerView: ReactNode;
  /** Reads the credentials and connects, or shows the picker. */
  choose: () => Promise<void>;
  connect: (cred: Credential) => Promise<void>;
  /** Connects again with the credential used last, or chooses one when there is none. */
  retry: () => Promise<void>;
}

export function useSessionConnect(options: SessionConnectOptions): SessionConnect {
  const core = useCore();
  const [picker, setPicker] = useState<Credential[] | null>(null);
  const lastCredRef = useRef<Credential | null>(null);
  // The latest options: the steps outlive the render that started them.
  const opts = useRef(options);
  opts.current = options;

  const update = (fields: Partial<WorkspaceTab>) => useApp.getState().updateTab(opts.current.tabId, fields);

  const connect = async (cred: Credential) => {
    const o = opts.current;
    const token = o.current();
    if (!token) return;
    o.onConnecting?.(cred);
    lastCredRef.current = cred;
    setPicker(null);
    update({ status: 'connecting', error: undefined });
    let sid: number;
    try {
      sid = await o.open(cred);
    } catch (e) {
      if (opts.current.current() !== token) return;
      const message = errorText(e);
      update({ status: 'error', error: message });
      opts.current.onFailed?.(message);
      return;
    }
    if (opts.current.current() !== token) {
      opts.current.discard(sid);
      return;
    }
    update({ sessionId: sid, status: 'connected' });
    await opts.current.onConnected(sid);
  };

  const choose = async () => {
    const token = opts.current.current();
    if (!token) return;
    let list: Credential[];
    try {
      list = await core.listCredentials(opts.current.vmId);
    } catch (e) {
      if (opts.current.current() === token) update({ status: 'error', error: errorText(e) });
      return;
    }
    if (opts.current.current() !== token) return;
    if (list.length === 0) {
      update({ status: 'error', error: opts.current.noCredentialError });
      opts.current.onNoCredential?.();
    } else if (list.length === 1) {
      await connect(list[0]);
    } else {
      setPicker(list);
    }
  };

  const retry = () => (lastCredRef.current ? connect(lastCredRef.current) : choose());

  const pickerView = picker && <CredentialPicker credentials={picker} onPick={(c) => void connect(c)} />;
  return { picker, pickerView, choose, connect, retry };
}
