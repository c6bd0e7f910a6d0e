import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n, setLanguage } from '../src/i18n';
import { deliver, setBackend, type Call } from '../src/core/transport';
import { useApp, type WorkspaceTab } from '../src/core/app_store';
import { useConfirmStore } from '../src/widgets/confirm';
import { useToastQueue } from '../src/core/toasts';
import type { FileEntry } from '../src/core/types';
import { SftpView } from '../src/screens/files/sftp_view';

const dir = (path: string, isDir = true): FileEntry => ({
  name: path.split('/').pop()!, path, isDir, isSymlink: false, size: null, modified: null, permissions: null, rwx: null,
});
// The machine's home holds a folder "site"; this PC's start folder is /pc.
const REMOTE: Record<string, FileEntry[]> = { '/home/u': [dir('/home/u/site')] };
const LOCAL: Record<string, FileEntry[]> = { '/pc': [], '/drops/site': [] };

let calls: Call[] = [];
// Sessions whose connection is gone: their listings and changes fail as the core's client says.
let dead = new Set<number>();
let nextSession = 7;
const CRED = { id: 1, vm_id: 5, username: 'u', secret_type: 'password' };
let credentials = [CRED];
// The server is down: a new session is refused.
let refusing = false;
beforeEach(() => {
  refusing = false;
  calls = [];
  dead = new Set();
  nextSession = 7;
  credentials = [CRED];
  setBackend({
    async send(c: Call) {
      calls.push(c);
      if (c.kind !== 'invoke') return { ok: true, value: null };
      const a = c.args as Record<string, string | null>;
      switch (c.cmd) {
        case 'list_credentials':
          return { ok: true, value: credentials };
        case 'sftp_open':
          if (refusing) return { ok: false, error: 'connection failed: Connection refused' };
          return { ok: true, value: { sessionId: nextSession, initialPath: '/home/u' } };
        case 'sftp_list':
        case 'sftp_stat':
          if (dead.has(Number(a.sessionId))) return { ok: false, error: 'I/O: ssh error: Socket error: disconnected' };
          if (c.cmd === 'sftp_stat') return { ok: true, value: null };
          return a.path! in REMOTE ? { ok: true, value: REMOTE[a.path!] } : { ok: false, error: 'no such file' };
        case 'sftp_rename':
          return { ok: false, error: dead.has(Number(a.sessionId)) ? 'sftp error: the connection is closed' : 'Permission denied: denied' };
        case 'local_list': {
          const p = a.path ?? '/pc';
          return p in LOCAL ? { ok: true, value: { path: p, parent: null, separator: '/', entries: LOCAL[p] } } : { ok: false, error: 'not a folder' };
        }
        default:
          return { ok: true, value: null };
      }
    },
  });
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  setBackend(null);
});

function show(active: boolean) {
  const tab: WorkspaceTab = { kind: 'sftp', tabId: 's1', vmId: 5, vmName: 'web', vmHost: 'h', vmPort: 22, sessionId: null, status: 'connecting' };
  useApp.setState({ tabs: [tab], activeTabId: 's1', vaultStatus: 'unlocked' });
  function Shown() {
    const t = useApp((s) => s.tabs.find((x) => x.tabId === 's1'));
    return t ? <SftpView tab={t} active={active} /> : null;
  }
  render(<I18nextProvider i18n={i18n}><Shown /></I18nextProvider>);
}
const sent = (cmd: string) => calls.filter((c) => c.kind === 'invoke' && c.cmd === cmd).map((c) => (c as { args: unknown }).args);
const drop = (paths: string[]) => {
  deliver('drag-enter', { paths, position: { x: 1, y: 1 } });
  deliver('drag-drop', { paths, position: { x: 1, y: 1 } });
};

describe('SFTP view drops', () => {
  it('ignores a drop on a tab that is not shown', async () => {
    show(false);
    await screen.findByText('site');
    // The events are handled as they arrive: a tab that takes the drop lists the path at once.
    drop(['/drops/a.txt']);
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
    expect(sent('local_list')).toHaveLength(1);
    expect(sent('sftp_upload')).toEqual([]);
  });

  it('uploads a dropped file to the folder shown, and asks before merging a dropped folder', async () => {
    show(true);
    await screen.findByText('site');
    drop(['/drops/a.txt']);
    await waitFor(() => expect(sent('sftp_upload')).toEqual([{ sessionId: 7, localPath: '/drops/a.txt', remoteDir: '/home/u' }]));

    drop(['/drops/site']);
    await waitFor(() => expect(useConfirmStore.getState().pending).not.toBeNull());
    const o = useConfirmStore.getState().pending!.options;
    expect(o.title).toBe('Replace items?');
    expect(o.message).toContain('A folder is merged, not replaced');
    useConfirmStore.getState().settle('alt');
    // Jobs run in queueing order: a later file going out shows the skipped folder was not queued.
    drop(['/drops/b.txt']);
    await waitFor(() => expect(sent('sftp_upload')).toHaveLength(2));
    expect(sent('sftp_upload_dir')).toEqual([]);
  });
});

describe('SFTP view progress', () => {
  it('shows the latest of a burst of folder progress events for its own session only, and clears on the last', async () => {
    show(true);
    await screen.findByText('site');
    const tree = (sessionId: number, i: number, done = false) => ({
      sessionId, direction: 'upload', rootName: 'site', filesDone: i, filesTotal: 1000, bytesDone: i, bytesTotal: 1000, currentFile: `f${i}`,
      bytesPerSec: 0, etaSecs: null, done,
    });
    for (let i = 1; i <= 1000; i++) deliver('sftp-tree-progress', tree(7, i));
    deliver('sftp-tree-progress', tree(8, 5));
    await waitFor(() => expect(screen.getByTestId('transfer-bar').textContent).toContain('1000 of 1000 files · f1000'));
    expect(screen.getByTestId('transfer-bar').textContent).toContain('Uploading');
    deliver('sftp-tree-progress', tree(7, 1000, true));
    await waitFor(() => expect(screen.queryByTestId('transfer-bar')).toBeNull());
  });
});

describe('SFTP view naming and row buttons', () => {
  it('renaming comes with the old name selected; a new folder field is named for what it makes; "Edit on this PC" says so', async () => {
    REMOTE['/home/u'] = [dir('/home/u/site'), dir('/home/u/notes.txt', false)];
    try {
      show(true);
      await screen.findByText('notes.txt');
      // The row buttons' tips come from the pane: pointing at the button's icon is pointing at it.
      const edit = screen.getByRole('button', { name: 'Edit' });
      fireEvent.mouseOver(edit.querySelector('.z-icon')!);
      expect((await screen.findByRole('tooltip')).textContent).toBe('Edit on this PC');
      fireEvent.mouseOut(edit, { relatedTarget: edit.closest('[data-testid="file-row"]') });
      expect(screen.queryByRole('tooltip')).toBeNull();

      fireEvent.click(screen.getAllByRole('button', { name: 'Rename' })[0]);
      const field = (await screen.findByRole('textbox', { name: 'Rename "site"' })) as HTMLInputElement;
      expect([field.selectionStart, field.selectionEnd]).toEqual([0, 'site'.length]);
      fireEvent.click(screen.getByText('Cancel'));

      fireEvent.click(screen.getByRole('button', { name: 'web: new folder' }));
      await screen.findByRole('textbox', { name: 'New folder on web' });
    } finally {
      REMOTE['/home/u'] = [dir('/home/u/site')];
    }
  });
});

describe('SFTP view with a lost connection', () => {
  it('shows the loss instead of the raw failure, lets go of the session, and opens it again in the same folder', async () => {
    REMOTE['/home/u/site'] = [dir('/home/u/site/index.html', false)];
    try {
      show(true);
      fireEvent.doubleClick(await screen.findByText('site'));
      await screen.findByText('index.html');
      const status = () => useApp.getState().tabs[0].status;
      const pane = () => screen.getByTestId('sftp-view').querySelector('[data-side="remote"]') as HTMLElement;

      dead.add(7);
      fireEvent.click(screen.getByRole('button', { name: 'web: refresh' }));
      await screen.findByText('The connection to web was lost. Reconnect to open it again in the same folders.');
      expect(status()).toBe('closed');
      expect(useApp.getState().tabs[0].sessionId).toBeNull();
      expect(sent('sftp_close')).toEqual([{ sessionId: 7 }]);
      const raw = () => useToastQueue.getState().toasts.filter((t) => t.message.includes('I/O'));
      expect(raw()).toEqual([]);
      expect([...pane().querySelectorAll('.z-fp-crumb')].map((c) => c.textContent)).toEqual(['/', 'home', 'u', 'site']);

      // The server is back: the session opens anew with the same credential, in the same folder.
      nextSession = 8;
      fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
      await screen.findByText('index.html');
      expect(status()).toBe('connected');
      expect(sent('sftp_open')).toEqual([{ vmId: 5, credentialId: 1 }, { vmId: 5, credentialId: 1 }]);
      expect(sent('sftp_list').at(-1)).toEqual({ sessionId: 8, path: '/home/u/site' });
      fireEvent.click(screen.getByRole('button', { name: 'web: refresh' }));
      await waitFor(() => expect(sent('sftp_list').at(-1)).toEqual({ sessionId: 8, path: '/home/u/site' }));

      // Lost again under a row button: the same, and no toast either.
      dead.add(8);
      fireEvent.click(screen.getByRole('button', { name: 'Properties' }));
      await screen.findByRole('button', { name: 'Reconnect' });
      expect(sent('sftp_close')).toEqual([{ sessionId: 7 }, { sessionId: 8 }]);
      expect(raw()).toEqual([]);

      // The tab menu's Reconnect opens it again as the pane's button does.
      nextSession = 9;
      useApp.getState().requestReconnect(useApp.getState().tabs[0].tabId);
      await waitFor(() => expect(status()).toBe('connected'));
      await waitFor(() => expect(sent('sftp_list').at(-1)).toEqual({ sessionId: 9, path: '/home/u/site' }));
    } finally {
      delete REMOTE['/home/u/site'];
    }
  });

  it.each([
    ['en', 'Could not connect to web. Reconnect once the server can be reached.', 'Reconnect'],
    ['fr', 'Impossible de se connecter à web. Reconnectez quand le serveur sera joignable.', 'Reconnecter'],
    ['ja', 'web に接続できませんでした。サーバーに到達できるようになったら再接続してください。', '再接続'],
  ])('in %s, Reconnect while the server is still down says so in that language, with the core\'s text as the detail', async (lang, sentence, reconnect) => {
    try {
      show(true);
      await screen.findByText('site');
      dead.add(7);
      refusing = true;
      fireEvent.click(screen.getByRole('button', { name: 'web: refresh' }));
      await screen.findByRole('button', { name: 'Reconnect' });
      await act(() => setLanguage(lang));
      fireEvent.click(screen.getByRole('button', { name: reconnect }));
      const alert = await screen.findByText(sentence);
      expect(alert.closest('[role="alert"]')!.textContent).toBe(`${sentence}connection failed: Connection refused`);
      expect(useApp.getState().tabs[0].status).toBe('error');

      refusing = false;
      nextSession = 8;
      fireEvent.click(screen.getByRole('button', { name: reconnect }));
      await screen.findByText('site');
      expect(screen.queryByText(sentence)).toBeNull();
    } finally {
      await act(() => setLanguage('en'));
    }
  });

  it('a machine without a credential says where to add one, and Reconnect opens the session once it is there', async () => {
    credentials = [];
    show(true);
    await screen.findByText('No credential stored for this VM. Add one with “Manage credentials” in the VM’s “More actions” menu in the sidebar, then reconnect.');
    credentials = [CRED];
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await screen.findByText('site');
    expect(sent('sftp_open')).toEqual([{ vmId: 5, credentialId: 1 }]);
  });

  it("checks a failure whose text does not tell against the session: its text when the session is there, the loss when not", async () => {
    const messages = () => useToastQueue.getState().toasts.map((t) => t.message);
    show(true);
    await screen.findByText('site');
    const rename = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
      fireEvent.change(await screen.findByRole('textbox', { name: 'Rename "site"' }), { target: { value: 'www' } });
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Rename' }));
    };
    await rename();
    await waitFor(() => expect(messages()).toContain('Permission denied: denied'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Cancel'));

    dead.add(7);
    await rename();
    await screen.findByText('The connection to web was lost. Reconnect to open it again in the same folders.');
    expect(messages()).not.toContain('sftp error: the connection is closed');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
