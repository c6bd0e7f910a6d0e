// The database screens with a stand-in core client and shell.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n, setLanguage } from '../src/i18n';
import { CoreClient } from '../src/core/client';
import { CoreProvider } from '../src/core/core_context';
import { setBackend, type Call } from '../src/core/transport';
import type { DbTarget, QueryResult } from '../src/core/types';
import { ConfirmDialog, useConfirmStore } from '../src/widgets/confirm';
import { ToastHostView } from '../src/widgets/toast_host';
import { ResultGrid } from '../src/screens/db/result_grid';
import { DbConsole } from '../src/screens/db/db_console';
import { TargetPanel } from '../src/screens/db/target_panel';
import { BrowsePanel } from '../src/screens/db/browse_panel';

let clipboard: string;
let calls: { cmd: string; args: Record<string, unknown> }[];
let answer: (cmd: string, args: Record<string, unknown>) => unknown;

const client = new CoreClient(async (cmd, args) => {
  calls.push({ cmd, args });
  return (await answer(cmd, args)) as never;
});

beforeEach(() => {
  clipboard = '';
  calls = [];
  answer = () => null;
  localStorage.clear();
  setBackend({
    send: async (c: Call) => {
      if (c.kind === 'shell' && c.op === 'clipboard.writeText') clipboard = String(c.args.text);
      return { ok: true, value: null };
    },
  });
});
afterEach(() => {
  cleanup();
  useConfirmStore.setState({ pending: null });
  setBackend(null);
});

const tree = (node: ReactNode) => (
  <I18nextProvider i18n={i18n}>
    <CoreProvider value={client}>
      {node}
      <ConfirmDialog />
      <ToastHostView />
    </CoreProvider>
  </I18nextProvider>
);
const mount = (node: ReactNode) => render(tree(node));

const target = (engine: DbTarget['engine'], name = 'main'): DbTarget => ({
  id: 3, vmId: 1, engine, name, host: '127.0.0.1', port: 5432, sshCredentialId: 1, createdAt: '',
});

describe('result grid', () => {
  it('End moves the cursor to the last of 1000 rows and draws it', () => {
    const rows = Array.from({ length: 1000 }, (_, i) => [`r${i}`, String(i)]);
    mount(<ResultGrid result={{ columns: ['name', 'n'], rows, raw: '' }} visible />);
    const grid = screen.getByRole('grid', { name: 'Query results' });
    expect(grid.querySelectorAll('[role="row"]').length).toBeLessThan(100);
    fireEvent.keyDown(grid, { key: 'End' });
    expect(grid.scrollTop).toBeGreaterThan(20_000);
    fireEvent.scroll(grid);
    const cell = grid.querySelector('[role="gridcell"][aria-selected="true"]');
    expect(cell?.textContent).toBe('999');
    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    expect(grid.querySelector('[aria-selected="true"]')?.textContent).toBe('r999');
  });

  it('reuses drawn rows on scroll without leaving their old texts, tooltips or cursor behind', () => {
    // Even rows hold a long value (tooltip) and a line break; odd rows a short one and no cell
    // in the second column, so a reused row must drop its tooltip and empty that cell.
    const long = (i: number) => `${i}:${'x'.repeat(50)}\nend`;
    const rows = Array.from({ length: 300 }, (_, i) => (i % 2 ? [`s${i}`] : [long(i), `b${i}`]));
    const { rerender } = mount(<ResultGrid result={{ columns: ['v', 'w'], rows, raw: '' }} visible />);
    const grid = screen.getByRole('grid', { name: 'Query results' });
    const drawn = () => [...grid.querySelectorAll<HTMLElement>('[aria-rowindex]')];
    fireEvent.click(drawn()[2].children[1]);
    const before = new Set(drawn());
    grid.scrollTop = 151 * 24; // an odd shift: reused rows change parity
    fireEvent.scroll(grid);

    expect([...before].every((r) => r.isConnected)).toBe(true);
    expect(grid.querySelector('[aria-selected="true"]')).toBeNull();
    const indices = drawn().map((r) => Number(r.getAttribute('aria-rowindex')) - 1).sort((a, b) => a - b);
    expect(indices[0]).toBe(151 - 12);
    for (const r of drawn()) {
      const i = Number(r.getAttribute('aria-rowindex')) - 1;
      const [v, w] = [...r.children] as HTMLElement[];
      expect(r.style.top).toBe(`${i * 24}px`);
      expect([v.textContent, w.textContent]).toEqual(i % 2 ? [`s${i}`, ''] : [long(i).replace('\n', '\u240A'), `b${i}`]);
      expect(v.getAttribute('title')).toBe(i % 2 ? null : long(i).slice(0, 400));
    }

    // The delegated handlers read the reused row's new position.
    const row = drawn().find((r) => r.getAttribute('aria-rowindex') === '161')!;
    fireEvent.click(row.children[0]);
    expect(grid.querySelector('[aria-selected="true"]')).toBe(row.children[0]);
    fireEvent.doubleClick(row.children[0]);
    screen.getByRole('dialog', { name: 'v — row 161' });

    // A new answer of the same shape starts at its top.
    rerender(tree(<ResultGrid result={{ columns: ['v', 'w'], rows: rows.map(([v]) => [`new ${v}`]), raw: '' }} visible />));
    expect(grid.scrollTop).toBe(0);
    expect(drawn()[0].getAttribute('aria-rowindex')).toBe('1');
    expect(drawn()[0].children[0].textContent).toBe(`new ${long(0).replace('\n', '\u240A')}`);
  });

  it('opens its menu by key for the cursor cell with the focus in it; Escape gives the focus back', async () => {
    const rows = Array.from({ length: 200 }, (_, i) => [`r${i}`, String(i)]);
    mount(<ResultGrid result={{ columns: ['name', 'n'], rows, raw: '' }} visible />);
    const grid = screen.getByRole('grid', { name: 'Query results' });
    act(() => grid.focus());
    for (const k of ['ArrowDown', 'ArrowDown', 'ArrowRight']) fireEvent.keyDown(grid, { key: k });
    fireEvent.keyDown(grid, { key: 'F10', shiftKey: true });
    const menu = await screen.findByRole('menu');
    // The menu takes the focus in an effect after it is drawn.
    await waitFor(() => expect(document.activeElement).toBe(within(menu).getByRole('menuitem', { name: 'Copy cell' })));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(grid);

    // The Menu key on a cursor scrolled out of view brings it back and acts on its row.
    fireEvent.keyDown(grid, { key: 'End' });
    grid.scrollTop = 0;
    fireEvent.scroll(grid);
    fireEvent.keyDown(grid, { key: 'ContextMenu' });
    expect(grid.scrollTop).toBeGreaterThan(4000);
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Copy row' }));
    await waitFor(() => expect(clipboard).toBe('r199\t199'));
  });

  it('draws values as text with visible breaks, copies them unchanged, and counts rows', async () => {
    const value = '<b>bold</b>\r\nnext\tcol';
    mount(<ResultGrid result={{ columns: ['v'], rows: [[value], ['NULL']], raw: '' }} visible elapsedMs={1234} />);
    const cell = screen.getAllByRole('gridcell')[0];
    expect(cell.textContent).toBe('<b>bold</b>\u240Anext\u2409col');
    expect(cell.querySelector('b')).toBeNull();
    expect(screen.getByTestId('grid-footer').textContent).toBe('2 loaded rows · 1 column · 1.23 s round trip');
    fireEvent.contextMenu(cell, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Copy cell' }));
    await waitFor(() => expect(clipboard).toBe(value));
    await screen.findByText('Copied');
  });

  it('shows a header with the empty message for no rows, text lines without columns, nothing for blank output', () => {
    const { rerender } = mount(<ResultGrid result={{ columns: ['a'], rows: [], raw: '' }} visible />);
    expect(screen.getByRole('columnheader').textContent).toBe('a');
    screen.getByText('No rows.');
    expect(screen.getByTestId('grid-footer').textContent).toBe('0 loaded rows · 1 column');
    const wrap = (r: QueryResult) => (
      <I18nextProvider i18n={i18n}>
        <ResultGrid result={r} visible emptyMessage="(no output)" />
      </I18nextProvider>
    );
    rerender(wrap({ columns: ['a', 'b'], rows: [['1', '2']], raw: '' }));
    expect(screen.getByTestId('grid-footer').textContent).toBe('1 loaded row · 2 columns');
    rerender(wrap({ columns: [], rows: [], raw: '1) "a"\n' }));
    expect(screen.getByTestId('grid-footer').textContent).toBe('1 line');
    rerender(wrap({ columns: [], rows: [], raw: '1) "a"\n2) "b"\n' }));
    screen.getByText('2) "b"');
    expect(screen.getByTestId('grid-footer').textContent).toBe('2 lines');
    rerender(wrap({ columns: [], rows: [], raw: '  \n' }));
    screen.getByText('(no output)');
    expect(screen.queryByTestId('grid-footer')).toBeNull();
  });

  it('sorts on header clicks and says so in the footer', () => {
    mount(<ResultGrid result={{ columns: ['n'], rows: [['10'], ['NULL'], ['9']], raw: '' }} visible />);
    const header = screen.getByRole('columnheader');
    const order = () => screen.getAllByRole('gridcell').map((c) => c.textContent);
    fireEvent.click(header);
    expect(order()).toEqual(['9', '10', 'NULL']);
    expect(header.getAttribute('aria-sort')).toBe('ascending');
    expect(screen.getByTestId('grid-footer').textContent).toContain('sorted by n (loaded rows only)');
    fireEvent.click(header);
    expect(order()).toEqual(['10', '9', 'NULL']);
    fireEvent.click(header);
    expect(order()).toEqual(['10', 'NULL', '9']);
  });

  it('inspects JSON pretty-printed with a raw switch; broken JSON has no switch', () => {
    mount(<ResultGrid result={{ columns: ['doc'], rows: [['{"a":[1,2]}'], ['{"a":']], raw: '' }} visible />);
    fireEvent.doubleClick(screen.getAllByRole('gridcell')[0]);
    const dialog = screen.getByRole('dialog', { name: 'doc — row 1' });
    expect(within(dialog).getByTestId('inspect-value').textContent).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Raw' }));
    expect(within(dialog).getByTestId('inspect-value').textContent).toBe('{"a":[1,2]}');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    fireEvent.doubleClick(screen.getAllByRole('gridcell')[1]);
    const second = screen.getByRole('dialog', { name: 'doc — row 2' });
    expect(within(second).queryByRole('button', { name: 'Format JSON' })).toBeNull();
    expect(within(second).queryByRole('button', { name: 'Raw' })).toBeNull();
  });
});

describe('console', () => {
  const result: QueryResult = { columns: ['x'], rows: [['1']], raw: '' };

  it('asks before a destructive statement and runs nothing when declined', async () => {
    mount(<DbConsole target={target('postgres', 'prod')} visible databases={['shop']} />);
    const editor = screen.getByPlaceholderText('SELECT * FROM …');
    fireEvent.change(editor, { target: { value: 'SELECT 1; DROP TABLE t' } });
    fireEvent.keyDown(editor, { key: 'Enter', ctrlKey: true });
    const dialog = await screen.findByRole('dialog', { name: 'Run this against the live database?' });
    expect(dialog.textContent).toContain('There is no undo — it runs directly against prod.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(calls).toEqual([]);
  });

  it('opens a session on the first run, forgets it on an unknown-session failure, and keeps history', async () => {
    let next = 4;
    answer = (cmd) => {
      if (cmd === 'dbops_console_open') return next++;
      if (cmd === 'dbops_console_query' && calls.filter((c) => c.cmd === cmd).length === 2) throw 'Unknown Console Session 4';
      return result;
    };
    mount(<DbConsole target={target('postgres')} visible databases={['shop']} />);
    const editor = screen.getByPlaceholderText('SELECT * FROM …');
    const status = screen.getByTestId('console-status');
    expect(status.textContent).toBe('Opens a connection on first run.');
    fireEvent.change(screen.getByRole('combobox', { name: '(default database)' }), { target: { value: 'shop' } });
    fireEvent.change(editor, { target: { value: '  SELECT 1  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await waitFor(() => expect(status.textContent).toBe('connected — session #4'));
    await screen.findByRole('grid');
    expect(calls[1]).toEqual({ cmd: 'dbops_console_query', args: { sessionId: 4, sql: 'SELECT 1', database: 'shop' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByText('Unknown Console Session 4');
    expect(status.textContent).toBe('Opens a connection on first run.');
    expect(screen.queryByRole('grid')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await waitFor(() => expect(status.textContent).toBe('connected — session #5'));
    expect(JSON.parse(localStorage.getItem('zorva.dbConsoleHistory.3') ?? '[]')).toEqual(['SELECT 1']);
  });

  it('shows a lost connection, lets go of the session, and opens a new one on the next run or Reconnect, keeping the text and database', async () => {
    let next = 4;
    let serverUp = true;
    const closed = new Set<unknown>();
    answer = (cmd, args) => {
      if (cmd === 'dbops_console_close') closed.add(args.sessionId);
      if (cmd === 'dbops_console_open') {
        if (!serverUp) throw 'connection failed: Connection refused';
        return next++;
      }
      if (cmd === 'dbops_console_query' && closed.has(args.sessionId)) throw 'unknown console session ' + String(args.sessionId);
      if (cmd === 'dbops_console_query' && !serverUp) throw 'ssh error: the connection is closed';
      return result;
    };
    const toasts = () => [...document.querySelectorAll('.z-toast')].map((el) => el.textContent);
    mount(<DbConsole target={target('postgres', 'prod')} visible databases={['shop']} />);
    const editor = screen.getByPlaceholderText('SELECT * FROM …');
    const status = screen.getByTestId('console-status');
    fireEvent.change(screen.getByRole('combobox', { name: '(default database)' }), { target: { value: 'shop' } });
    fireEvent.change(editor, { target: { value: 'SELECT 1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await waitFor(() => expect(status.textContent).toBe('connected — session #4'));

    // Gone: the console says so in its own words, the core's text as the detail, and no toast.
    serverUp = false;
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    const down = await screen.findByTestId('console-down');
    expect(down.textContent).toContain('The connection to prod was lost. Run a statement or press Reconnect to open it again.');
    expect(down.textContent).toContain('ssh error: the connection is closed');
    expect(status.textContent).toBe('not connected');
    expect(calls.at(-1)).toEqual({ cmd: 'dbops_console_close', args: { sessionId: 4 } });
    expect(screen.queryByRole('grid')).toBeNull();

    // Reconnect while the server is still down: told as out of reach, still in the page's words.
    fireEvent.click(within(down).getByRole('button', { name: 'Reconnect' }));
    await waitFor(() => expect(down.textContent).toContain('connection failed: Connection refused'));
    expect(down.textContent).toContain('Could not connect to prod.');
    expect(status.textContent).toBe('not connected');

    // Back: the next run opens a new session, with the same text and database.
    serverUp = true;
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await waitFor(() => expect(status.textContent).toBe('connected — session #5'));
    expect(calls.filter((c) => c.cmd === 'dbops_console_query').at(-1)).toEqual({ cmd: 'dbops_console_query', args: { sessionId: 5, sql: 'SELECT 1', database: 'shop' } });
    await screen.findByRole('grid');
    expect(screen.queryByTestId('console-down')).toBeNull();

    // Lost again, then Reconnect: a new session, and the keys go on in the editor.
    serverUp = false;
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByTestId('console-down');
    serverUp = true;
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await waitFor(() => expect(status.textContent).toBe('connected — session #6'));
    expect(screen.queryByTestId('console-down')).toBeNull();
    expect(document.activeElement).toBe(editor);
    expect((editor as HTMLTextAreaElement).value).toBe('SELECT 1');
    expect((screen.getByRole('combobox', { name: '(default database)' }) as HTMLSelectElement).value).toBe('shop');
    expect(toasts().filter((text) => /ssh error|connection failed/.test(text ?? ''))).toEqual([]);
  });

  it.each([
    ['fr', 'La connexion à prod a été perdue.', 'Impossible de se connecter à prod.'],
    ['ja', 'prod への接続が切れました。', 'prod に接続できませんでした。'],
  ])('in %s the lost connection and the server out of reach are told in that language', async (lang, lost, unreachable) => {
    let serverUp = true;
    answer = (cmd) => {
      if (cmd === 'dbops_console_open') {
        if (!serverUp) throw 'connection failed: Connection refused';
        return 4;
      }
      if (!serverUp) throw 'ssh error: the connection is closed';
      return result;
    };
    await act(() => setLanguage(lang));
    try {
      mount(<DbConsole target={target('postgres', 'prod')} visible databases={[]} />);
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 'SELECT 1' } });
      const run = () => fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter', ctrlKey: true });
      run();
      await screen.findByRole('grid');
      serverUp = false;
      run();
      const down = await screen.findByTestId('console-down');
      expect(down.textContent).toContain(lost);
      expect(down.textContent).toContain('ssh error: the connection is closed');
      run();
      await waitFor(() => expect(down.textContent).toContain(unreachable));
      expect(down.textContent).toContain('connection failed: Connection refused');
    } finally {
      await act(() => setLanguage('en'));
    }
  });

  it('shows no database choice for Redis and closes its session when discarded', async () => {
    answer = (cmd) => (cmd === 'dbops_console_open' ? 9 : { columns: [], rows: [], raw: 'a\n' });
    const { unmount } = mount(<DbConsole target={target('redis')} visible databases={['db0']} />);
    expect(screen.queryByRole('combobox', { name: '(default database)' })).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('KEYS *'), { target: { value: 'KEYS *' } });
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByText('connected — session #9');
    unmount();
    await waitFor(() => expect(calls.at(-1)).toEqual({ cmd: 'dbops_console_close', args: { sessionId: 9 } }));
  });
});

describe('target panel', () => {
  it('shows "Password only" for a login without user name and "(no auth)" inside its dialog', async () => {
    answer = (cmd) => (cmd === 'dbops_list_credentials' ? [{ id: 1, targetId: 3, username: null }] : []);
    mount(<TargetPanel target={target('postgres')} />);
    const chip = await screen.findByRole('button', { name: 'Password only' });
    fireEvent.click(chip);
    const dialog = screen.getByRole('dialog', { name: 'Database login for main' });
    within(dialog).getByText('(no auth)');
  });

  it('adds a login with empty texts as null and nothing trimmed', async () => {
    let logins: unknown[] = [];
    answer = (cmd, args) => {
      if (cmd === 'dbops_add_credential') logins = [{ id: 1, targetId: 3, username: args.username }];
      return cmd === 'dbops_list_credentials' ? logins : [];
    };
    mount(<TargetPanel target={target('postgres')} />);
    fireEvent.click(await screen.findByRole('button', { name: 'No DB login' }));
    fireEvent.change(screen.getByLabelText('Username (optional)'), { target: { value: ' admin ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save credential' }));
    await waitFor(() => expect(screen.getByTestId('login-chip').textContent).toBe(' admin '));
    expect(calls.find((c) => c.cmd === 'dbops_add_credential')?.args).toEqual({ targetId: 3, username: ' admin ', secret: null });
  });

  it.each([
    ['has failed', false],
    ['fails only after the save', true],
  ])('lists the databases again when a login is saved and the listing without it %s', async (_, late) => {
    const refused = 'fe_sendauth: no password supplied';
    let logins: unknown[] = [];
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    answer = async (cmd) => {
      if (cmd === 'dbops_add_credential') logins = [{ id: 1, targetId: 3, username: 'app' }];
      if (cmd === 'dbops_list_credentials') return logins;
      if (cmd !== 'dbops_list_databases') return [];
      if (logins.length > 0) return ['shop'];
      if (late) await held;
      throw refused;
    };
    mount(<TargetPanel target={target('postgres')} />);
    if (!late) await screen.findByText(refused);
    fireEvent.click(await screen.findByRole('button', { name: 'No DB login' }));
    fireEvent.change(screen.getByLabelText('Username (optional)'), { target: { value: 'app' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save credential' }));
    await screen.findByRole('treeitem', { name: 'shop' });
    // The listing that ran without the login answers last: its failure is stale.
    await act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.queryByText(refused)).toBeNull();
    expect(screen.getByRole('treeitem', { name: 'shop' })).toBeTruthy();
    expect(calls.filter((c) => c.cmd === 'dbops_list_databases')).toHaveLength(2);
  });

  it('disables restore for MongoDB with a login, with the reason as its tooltip', async () => {
    answer = (cmd) => (cmd === 'dbops_list_credentials' ? [{ id: 1, targetId: 3, username: 'u' }] : []);
    mount(<TargetPanel target={target('mongodb')} />);
    await screen.findByRole('button', { name: 'u' });
    fireEvent.click(screen.getByRole('tab', { name: 'Backups' }));
    const restore = screen.getByRole('button', { name: 'Restore from file…' }) as HTMLButtonElement;
    await waitFor(() => expect(restore.disabled).toBe(true));
    act(() => restore.parentElement?.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    fireEvent.focus(restore);
    await screen.findByText(/Restore is not available for a MongoDB target/);
  });
});

describe('browse tree by keyboard', () => {
  const many = ['users', 'orders', 'order_items', 'audit', 'carts', 'coupons', 'invoices', 'payments', 'refunds'];
  const focused = () => document.activeElement as HTMLElement;
  const item = (name: string) => screen.getAllByRole('treeitem').find((el) => el.querySelector(':scope > * > span, :scope > span')?.textContent === name)!;
  const key = (k: string) => fireEvent.keyDown(focused(), { key: k });

  it('is one Tab stop; arrows move and open, Enter opens a table, Down leaves the filter into the tables', async () => {
    answer = (cmd, args) => {
      if (cmd === 'dbops_list_tables') return args.database === 'shop' ? many : [];
      if (cmd === 'dbops_table_data') return { columns: ['id'], rows: [['1']], raw: '' };
      return null;
    };
    mount(<BrowsePanel target={target('postgres')} visible databases={['shop', 'hr']} onDatabasesLoaded={() => {}} onVersionDetected={() => {}} />);
    const stops = () => screen.getAllByRole('treeitem').filter((el) => el.tabIndex === 0);
    expect(stops()).toEqual([item('shop')]);
    // Its reload button is reached by Right, not by Tab.
    expect(within(item('shop')).getByRole('button', { name: 'Reload tables' }).tabIndex).toBe(-1);

    act(() => item('shop').focus());
    key('ArrowDown');
    expect(focused()).toBe(item('hr'));
    expect(stops()).toEqual([item('hr')]);
    key('Home');
    key('ArrowRight');
    await waitFor(() => expect(item('shop').getAttribute('aria-expanded')).toBe('true'));
    await screen.findByText('users');
    expect(calls.filter((c) => c.cmd === 'dbops_list_tables').map((c) => c.args.database)).toEqual(['shop']);
    key('ArrowRight');
    expect(focused()).toBe(item('users'));
    key('ArrowDown');
    key('Enter');
    await waitFor(() => expect(item('orders').getAttribute('aria-selected')).toBe('true'));
    expect(calls.find((c) => c.cmd === 'dbops_table_data')?.args).toEqual({ targetId: 3, database: 'shop', table: 'orders', limit: 100 });
    expect(stops()).toEqual([item('orders')]);
    key('End');
    expect(focused()).toBe(item('hr'));

    // Left goes to the database, then closes it; Right opens it again with a fresh list.
    act(() => item('refunds').focus());
    key('ArrowLeft');
    expect(focused()).toBe(item('shop'));
    key('ArrowLeft');
    expect(item('shop').getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByText('users')).toBeNull();
    key('ArrowRight');
    await screen.findByText('users');
    expect(calls.filter((c) => c.cmd === 'dbops_list_tables')).toHaveLength(2);

    const filter = screen.getByRole('textbox', { name: 'Filter tables…' });
    fireEvent.change(filter, { target: { value: 'ORDER' } });
    act(() => filter.focus());
    key('ArrowDown');
    expect(focused()).toBe(item('orders'));
    // The Tab stop stays on a shown item when the filter hides the last focused one.
    fireEvent.change(filter, { target: { value: 'pay' } });
    expect(stops()).toEqual([item('shop')]);
  });
});

describe('browse tree filters', () => {
  const system = ['columns_priv', 'db', 'func', 'help_category', 'help_keyword', 'help_relation', 'help_topic', 'plugin', 'proc', 'user'];
  const shop = ['carts', 'coupons', 'customers', 'events', 'invoices', 'order_items', 'orders', 'payments', 'refunds'];
  const node = (db: string) => screen.getByRole('treeitem', { name: db });
  const tablesOf = (db: string) => within(node(db)).queryAllByRole('treeitem').map((el) => el.textContent);
  const field = (db: string) => within(node(db)).queryByRole('textbox', { name: 'Filter tables…' }) as HTMLInputElement | null;
  const toggle = (db: string) => fireEvent.click(node(db).querySelector('.z-db-node')!);

  it('keeps a filter to its own database, drops it when that one closes, and shows its field while it is in force', async () => {
    let shopTables = shop;
    answer = (cmd, args) => (cmd === 'dbops_list_tables' ? (args.database === 'mysql' ? system : shopTables) : null);
    mount(<BrowsePanel target={target('mysql')} visible databases={['mysql', 'shop']} onDatabasesLoaded={() => {}} onVersionDetected={() => {}} />);
    toggle('mysql');
    await waitFor(() => expect(tablesOf('mysql')).toEqual(system));
    toggle('shop');
    await waitFor(() => expect(tablesOf('shop')).toEqual(shop));

    fireEvent.change(field('mysql')!, { target: { value: 'help' } });
    expect(tablesOf('mysql')).toEqual(['help_category', 'help_keyword', 'help_relation', 'help_topic']);
    expect(tablesOf('shop')).toEqual(shop);
    expect(field('shop')!.value).toBe('');

    // Closed, mysql takes its filter along; opened again it lists everything.
    toggle('mysql');
    expect(tablesOf('shop')).toEqual(shop);
    expect(screen.queryByText('No match.')).toBeNull();
    toggle('mysql');
    expect(field('mysql')!.value).toBe('');
    expect(tablesOf('mysql')).toEqual(system);

    // Relisted shorter than a list that gets a field, shop keeps its field while the filter holds text.
    fireEvent.change(field('shop')!, { target: { value: 'ORDER' } });
    shopTables = ['orders', 'carts'];
    fireEvent.click(within(node('shop')).getByRole('button', { name: 'Reload tables' }));
    await waitFor(() => expect(tablesOf('shop')).toEqual(['orders']));
    expect(field('shop')!.value).toBe('ORDER');
    fireEvent.change(field('shop')!, { target: { value: '' } });
    expect(field('shop')).toBeNull();
    expect(tablesOf('shop')).toEqual(['orders', 'carts']);
  });
});
