import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp, type WorkspaceTab } from '../src/core/app_store';
import { useSettings } from '../src/core/settings';
import { toBase64 } from '../src/core/base64';
import { TerminalOutputRouter } from '../src/screens/terminal/output_router';
import { TerminalTab } from '../src/screens/terminal/terminal_tab';

// The widget itself needs a real browser; these tests drive the tab through a stand-in.
const widgets = vi.hoisted(() => [] as FakeTerminal[]);
interface FakeTerminal {
  cols: number;
  rows: number;
  options: Record<string, unknown>;
  text: string;
  selection: string;
  disposed: boolean;
  onDataCb: (d: string) => void;
  keyCb: (e: Partial<KeyboardEvent>) => boolean;
}
vi.mock('@xterm/xterm', () => ({
  Terminal: class {
    cols = 80;
    rows = 24;
    text = '';
    selection = '';
    disposed = false;
    options: Record<string, unknown>;
    onDataCb = (_: string) => {};
    keyCb = (_: unknown) => true;
    constructor(o: Record<string, unknown>) {
      this.options = { ...o };
      widgets.push(this as unknown as FakeTerminal);
    }
    loadAddon() {}
    open() {}
    write(d: Uint8Array, done?: () => void) {
      this.text += new TextDecoder().decode(d);
      done?.();
    }
    onData(f: (d: string) => void) { this.onDataCb = f; }
    onBinary() {}
    onSelectionChange() {}
    attachCustomKeyEventHandler(f: (e: unknown) => boolean) { this.keyCb = f; }
    getSelection() { return this.selection; }
    clearSelection() {}
    focus() {}
    dispose() { this.disposed = true; }
  },
}));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: class { fit() {} } }));

const cred = (id: number, username: string, secret_type = 'password') => ({ id, vm_id: 5, username, secret_type });

let calls: Call[] = [];
let answer: Record<string, (args: Record<string, unknown>) => unknown>;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

beforeEach(() => {
  calls = [];
  widgets.length = 0;
  answer = { list_credentials: () => [cred(1, 'root')], ssh_connect: () => 41, list_projects: () => [] };
  setBackend({
    async send(c: Call) {
      calls.push(c);
      if (c.kind === 'shell') return { ok: true, value: c.op === 'clipboard.readText' ? 'pasted' : null };
      try {
        return { ok: true, value: answer[c.cmd] ? await answer[c.cmd](c.args) : null };
      } catch (e) {
        return { ok: false, error: String(e) };
      }
    },
  });
  const tab: WorkspaceTab = { kind: 'terminal', tabId: 't1', vmId: 5, vmName: 'web', vmHost: 'h', vmPort: 22, sessionId: null, status: 'connecting' };
  useApp.setState({ tabs: [tab], activeTabId: 't1', vaultStatus: 'unlocked', projects: [], allVms: [], allVmsFetchedAt: 0 });
  useSettings.getState().reset();
  localStorage.setItem('zorva.hint.terminal-copy-paste', '1');
});
afterEach(() => {
  cleanup();
  setBackend(null);
});

function Shown() {
  const tab = useApp((s) => s.tabs.find((t) => t.tabId === 't1'));
  return tab ? <TerminalTab tab={tab} active /> : null;
}
const show = () => render(<I18nextProvider i18n={i18n}><Shown /></I18nextProvider>);
const settle = () => act(async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 2)); });
const sent = (cmd: string) => calls.filter((c) => c.kind === 'invoke' && c.cmd === cmd).map((c) => c.args);
const tabState = () => useApp.getState().tabs[0];

describe('terminal tab', () => {
  it('connects with the only credential at the widget size and writes the session output', async () => {
    show();
    await settle();
    expect(sent('ssh_connect')).toEqual([{ vmId: 5, credentialId: 1, cols: 80, rows: 24 }]);
    expect(tabState()).toMatchObject({ status: 'connected', sessionId: 41 });
    TerminalOutputRouter.onOutput({ sessionId: 41, data: toBase64(new TextEncoder().encode('$ ')) });
    widgets[0].onDataCb('é');
    await settle();
    expect(widgets[0].text).toBe('\x1b[90mConnecting as root…\x1b[0m\r\n$ ');
    expect(sent('ssh_send_data')).toEqual([{ sessionId: 41, data: toBase64(new TextEncoder().encode('é')) }]);

    TerminalOutputRouter.onExit({ sessionId: 41, message: 'session closed' });
    await settle();
    expect(tabState().status).toBe('closed');
    expect(widgets[0].text.endsWith('\r\n\x1b[33msession closed\x1b[0m\r\n')).toBe(true);
    expect(screen.getByTestId('reconnect-overlay').textContent).toContain('Session ended');
    widgets[0].onDataCb('x');
    expect(sent('ssh_send_data')).toHaveLength(1);
  });

  it('reloads the machine\'s project once connected, so its row shows the connection', async () => {
    useApp.setState({ vmsByProject: { 3: [{ id: 5, project_id: 3, name: 'web', host: 'h', port: 22, protocol: 'ssh', tags: [], last_connected_at: null }] } });
    show();
    await settle();
    expect(sent('list_vms')).toEqual([{ projectId: 3 }]);
  });

  it('shows the picker for several credentials and connects with the one picked', async () => {
    answer.list_credentials = () => [cred(1, 'admin', 'ssh_key'), cred(2, 'deploy'), cred(3, 'root')];
    show();
    await settle();
    expect(sent('ssh_connect')).toEqual([]);
    const picker = screen.getByTestId('credential-picker');
    expect(picker.textContent).toBe('Choose a credentialadminkeydeploypassrootpass');
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByText('deploy'));
    await settle();
    expect(screen.queryByTestId('credential-picker')).toBeNull();
    expect(sent('ssh_connect')).toEqual([{ vmId: 5, credentialId: 2, cols: 80, rows: 24 }]);
  });

  it('with no credential says so, and Reconnect lists the credentials again', async () => {
    answer.list_credentials = () => [];
    show();
    await settle();
    expect(tabState()).toMatchObject({ status: 'error', error: 'No credential stored for this VM.' });
    expect(widgets[0].text).toContain('\x1b[31mNo credential stored for this VM. Add one with “Manage credentials” in the VM’s “More actions” menu in the sidebar, then reconnect.\x1b[0m');
    answer.list_credentials = () => [cred(1, 'root')];
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await settle();
    expect(sent('list_credentials')).toHaveLength(2);
    expect(tabState().status).toBe('connected');
  });

  it('disconnects a session that answers after the tab was closed, and keeps none of its output', async () => {
    const pending = deferred<number>();
    answer.ssh_connect = () => pending.promise;
    const view = show();
    await settle();
    expect(sent('ssh_connect')).toHaveLength(1);
    view.unmount();
    pending.resolve(77);
    await settle();
    expect(sent('ssh_disconnect')).toEqual([{ sessionId: 77 }]);
    TerminalOutputRouter.onOutput({ sessionId: 77, data: toBase64(Uint8Array.of(1)) });
    expect(TerminalOutputRouter.hasPending(77)).toBe(false);
    expect(widgets[0].disposed).toBe(true);
  });

  it('offers the host-key panel on a mismatch failure and reconnects after trusting the new key', async () => {
    answer.ssh_connect = () => {
      throw 'host key mismatch for h:22';
    };
    show();
    await settle();
    expect(tabState()).toMatchObject({ status: 'error', error: 'host key mismatch for h:22' });
    expect(widgets[0].text).toContain('\x1b[31mConnection failed: host key mismatch for h:22\x1b[0m');
    const panel = screen.getByTestId('host-key-panel');
    expect(panel.querySelector('code')?.textContent).toBe('ssh-keygen -lf /etc/ssh/ssh_host_*_key.pub');
    expect(panel.textContent).toContain('Trustedunreadable');
    expect(panel.textContent).toContain('Presentedunknown');
    answer.ssh_connect = () => 42;
    fireEvent.click(screen.getByRole('button', { name: 'I verified it — trust the new key' }));
    await settle();
    expect(sent('forget_host_key')).toEqual([{ vmId: 5 }]);
    // The last credential is used again without listing the credentials anew.
    expect(sent('list_credentials')).toHaveLength(1);
    expect(tabState()).toMatchObject({ status: 'connected', sessionId: 42 });
    expect(screen.queryByTestId('host-key-panel')).toBeNull();
  });

  it('keeps the clipboard keys from the shell and writes the same selection once', async () => {
    show();
    await settle();
    const key = (k: string) => widgets[0].keyCb({ type: 'keydown', key: k, code: `Key${k.toUpperCase()}`, ctrlKey: true, shiftKey: true, altKey: false, preventDefault() {} });
    expect(key('c')).toBe(false); // nothing selected: nothing copied, nothing sent
    widgets[0].selection = 'abc';
    key('c');
    key('c');
    expect(key('v')).toBe(false);
    expect(widgets[0].keyCb({ type: 'keydown', key: 'c', code: 'KeyC', ctrlKey: true, shiftKey: false, altKey: false })).toBe(true);
    await settle();
    const shellCalls = calls.filter((c) => c.kind === 'shell').map((c) => (c.kind === 'shell' ? [c.op, c.args] : null));
    expect(shellCalls).toEqual([['clipboard.writeText', { text: 'abc' }], ['clipboard.readText', {}]]);
    expect(sent('ssh_send_data')).toEqual([{ sessionId: 41, data: toBase64(new TextEncoder().encode('pasted')) }]);
  });

  it('applies a font size change at once and sends the size; the scrollback stays as created', async () => {
    show();
    await settle();
    const before = sent('ssh_resize').length;
    act(() => useSettings.getState().update({ terminalFontSize: 17, terminalScrollback: 100 }));
    await settle();
    expect(widgets[0].options.fontSize).toBe(17);
    expect(widgets[0].options.scrollback).toBe(5000);
    expect(sent('ssh_resize').slice(before)).toEqual([{ sessionId: 41, cols: 80, rows: 24 }]);
  });
});
