import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createElement, useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n, setLanguage } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { useSettings } from '../src/core/settings';
import { readSavedTabs, saveTabs } from '../src/core/saved_tabs';
import { AppRoot } from '../src/screens/app/app_root';
import { scrollToShow, tabMenuItems } from '../src/screens/app/tab_bar';
import type { WorkspaceTab } from '../src/core/app_store';

let calls: string[] = [];
const initial = useApp.getState();
// The root on its own: the screens it shows have their own tests. The tab views stay blank, and
// the sidebar is there only for the cases that ask for it.
const shown = vi.hoisted(() => {
  const state = { sidebar: false, views: {} as Record<string, import('react').ComponentType | undefined> };
  // A case may stand a view of its own in for a kind of tab.
  const standIn = (kind: string) => function StandIn() {
    const View = state.views[kind];
    return View ? createElement(View) : null;
  };
  return Object.assign(state, { standIn });
});
vi.mock('../src/screens/sidebar/sidebar', async (real) => {
  const mod = await real<typeof import('../src/screens/sidebar/sidebar')>();
  return { ...mod, Sidebar: (p: Parameters<typeof mod.Sidebar>[0]) => (shown.sidebar ? <mod.Sidebar {...p} /> : null) };
});
vi.mock('../src/screens/terminal/terminal_tab', async (real) => ({ ...(await real<object>()), TerminalTab: () => null }));
vi.mock('../src/screens/files/sftp_view', async (real) => ({ ...(await real<object>()), SftpView: shown.standIn('sftp') }));
vi.mock('../src/screens/monitor/monitor_tab', async (real) => ({ ...(await real<object>()), MonitorTab: shown.standIn('monitor') }));
vi.mock('../src/screens/db/db_view', async (real) => ({ ...(await real<object>()), DbView: () => null }));

function backend(status: string) {
  setBackend({
    async send(c: Call) {
      if (c.kind === 'shell') return { ok: true, value: c.op.startsWith('window.is') ? false : null };
      calls.push(c.cmd);
      const answers: Record<string, unknown> = {
        vault_status: status,
        vault_try_auto_unlock: true,
        list_projects: [{ id: 1, name: 'Acme', color: '#3b82f6', created_at: '' }],
        list_vms: [
          { id: 5, project_id: 1, name: 'web-01', host: '10.0.0.5', port: 22, protocol: 'ssh', tags: [], last_connected_at: '2026-01-01T00:00:00Z' },
          { id: 6, project_id: 1, name: 'db-01', host: '10.0.0.6', port: 22, protocol: 'ssh', tags: [], last_connected_at: null },
        ],
        monitor_overview: { active: 0, enabledVmIds: [], unacknowledgedEvents: 7, retentionDays: 14 },
      };
      return { ok: true, value: answers[c.cmd] ?? null };
    },
  });
}

beforeEach(() => {
  shown.sidebar = false;
  shown.views = {};
  calls = [];
  localStorage.clear();
  useApp.setState({ ...initial, tabs: [], expandedProjects: [], vmsByProject: {}, allVms: [], allVmsFetchedAt: 0 }, true);
  useSettings.getState().reset();
  useSettings.getState().update({ onboardingDone: true });
});
afterEach(() => {
  cleanup();
  setBackend(null);
});

const renderRoot = () => render(<I18nextProvider i18n={i18n}><AppRoot /></I18nextProvider>);

describe('application root', () => {
  it('auto-unlocks, loads projects and the alert count, and offers the saved tabs', async () => {
    saveTabs(
      [{ kind: 'terminal', vmId: 5, tabId: 'a' }, { kind: 'sftp', vmId: 6, tabId: 'b' }, { kind: 'monitor', vmId: 5, tabId: 'c' }],
      'b',
      [1],
    );
    backend('locked');
    renderRoot();
    await waitFor(() => {
      expect(useApp.getState().alertCount).toBe(7);
      expect(screen.getByTestId('restore-prompt').textContent).toContain('Restore 3 tabs from your last session?');
      expect(screen.getByText('web-01')).toBeTruthy();
    });
    expect(calls.slice(0, 3)).toEqual(['vault_status', 'vault_try_auto_unlock', 'list_projects']);
    expect(screen.queryByTestId('vault-gate')).toBeNull();
    expect(screen.queryByText('db-01')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(screen.queryByTestId('restore-prompt')).toBeNull());
    expect(readSavedTabs()).toMatchObject({ tabs: [], expandedProjects: [1] });
  });

  it('shows the gate while the vault is locked and saves nothing', async () => {
    saveTabs([{ kind: 'terminal', vmId: 5, tabId: 'a' }], 'a', []);
    backend('uninitialized');
    renderRoot();
    await waitFor(() => expect(screen.getByTestId('vault-gate').dataset.mode).toBe('create'));
    expect(readSavedTabs()!.tabs).toHaveLength(1);
  });

  it('restores at once with "always" and keeps every tab mounted', async () => {
    useSettings.getState().update({ restoreTabs: 'always' });
    saveTabs([{ kind: 'terminal', vmId: 5, tabId: 'a' }, { kind: 'monitor', vmId: 6, tabId: 'b' }], 'a', []);
    backend('unlocked');
    const { container } = renderRoot();
    await waitFor(() => expect(container.querySelectorAll('.z-tabpane')).toHaveLength(2));
    const panes = container.querySelectorAll('.z-tabpane');
    expect([...panes].map((p) => (p as HTMLElement).hidden)).toEqual([false, true]);
    expect(screen.getAllByRole('tab').map((t) => t.getAttribute('aria-selected'))).toEqual(['true', 'false']);
  });
});

describe('focus at start', () => {
  const filter = () => screen.getByLabelText('Filter projects and VMs');
  it.each([
    ['the restore prompt\'s main button, and the filter once the prompt is answered', true],
    ['the sidebar\'s filter with no prompt', false],
  ])('%s', async (_name, saved) => {
    shown.sidebar = true;
    if (saved) saveTabs([{ kind: 'terminal', vmId: 5, tabId: 'a' }, { kind: 'sftp', vmId: 6, tabId: 'b' }], 'a', [1]);
    backend('locked');
    renderRoot();
    if (saved) {
      const restore = await screen.findByRole('button', { name: 'Restore' });
      await waitFor(() => expect(document.activeElement).toBe(restore));
      fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    }
    await waitFor(() => expect(document.activeElement).toBe(filter()));
    expect(screen.queryByTestId('restore-prompt')).toBeNull();
  });
});

describe('focus of an opened or switched-to tab', () => {
  const add = (kind: WorkspaceTab['kind'], tabId: string) =>
    act(() => useApp.setState((s) => ({
      tabs: [...s.tabs, { kind, tabId, vmId: 6, vmName: 'db-01', vmHost: 'h', vmPort: 22, sessionId: null, status: 'connected' }],
      activeTabId: tabId,
    })));
  // The stand-in views: a file list, and a monitor whose action is enabled by the case.
  let enable = () => {};
  const standIns = () => {
    shown.views = {
      sftp: () => <div data-testid="file-list" tabIndex={0}><button>row action</button></div>,
      monitor: function Monitor() {
        const [on, setOn] = useState(false);
        enable = () => setOn(true);
        return (
          <div data-testid="monitor-tab" tabIndex={-1}>
            <div className="z-mon-actions"><button disabled={!on}>Start monitoring</button></div>
            <select aria-label="Log in as" />
          </div>
        );
      },
    };
  };
  const start = async () => {
    useSettings.getState().update({ restoreTabs: 'always' });
    saveTabs([{ kind: 'sftp', vmId: 5, tabId: 'a' }], 'a', []);
    standIns();
    backend('unlocked');
    const view = renderRoot();
    await waitFor(() => expect(document.activeElement).toBe(lists()[0]));
    return view;
  };
  const lists = () => screen.getAllByTestId('file-list');
  const focusedText = () => document.activeElement?.textContent;

  it('goes to the main control of a new tab once it is there and enabled', async () => {
    const { container } = await start();
    add('monitor', 'b');
    // The view is a script of its own: its action comes when it is loaded, disabled; meanwhile
    // the focus waits on the tab's body, where the arrows scroll.
    const action = await screen.findByText('Start monitoring');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('monitor-tab')));
    expect((action as HTMLButtonElement).disabled).toBe(true);
    act(() => enable());
    await waitFor(() => expect(focusedText()).toBe('Start monitoring'));
    // Once the reader has moved on inside the tab, an action enabled later takes nothing.
    act(() => useApp.setState({ activeTabId: 'a' }));
    shown.views.monitor = function Later() {
      const [on, setOn] = useState(false);
      enable = () => setOn(true);
      return (
        <div data-testid="monitor-tab" tabIndex={-1}>
          <div className="z-mon-actions"><button disabled={!on}>Check now</button></div>
          <select aria-label="Log in as" />
        </div>
      );
    };
    add('monitor', 'm2');
    const later = await screen.findByText('Check now');
    const pane = later.closest<HTMLElement>('.z-tabpane')!;
    await waitFor(() => expect(document.activeElement).toBe(within(pane).getByTestId('monitor-tab')));
    within(pane).getByLabelText('Log in as').focus();
    act(() => enable());
    expect(document.activeElement).toBe(within(pane).getByLabelText('Log in as'));
    add('sftp', 'c');
    await waitFor(() => expect(document.activeElement).toBe(lists()[1]));
    expect(container.querySelectorAll('.z-tabpane')).toHaveLength(4);
  });

  it('a switch goes back to the control last focused in that tab, else to its main control', async () => {
    await start();
    add('monitor', 'b');
    await screen.findByText('Start monitoring');
    act(() => enable());
    await waitFor(() => expect(focusedText()).toBe('Start monitoring'));
    const key = (init: KeyboardEventInit) => fireEvent.keyDown(window, init);
    // Ctrl+Tab wraps round to the first tab, where the list had the focus.
    key({ key: 'Tab', code: 'Tab', ctrlKey: true });
    await waitFor(() => expect(document.activeElement).toBe(lists()[0]));
    within(lists()[0]).getByText('row action').focus();
    key({ key: '2', code: 'Digit2', altKey: true });
    await waitFor(() => expect(focusedText()).toBe('Start monitoring'));
    key({ key: 'Tab', code: 'Tab', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(focusedText()).toBe('row action'));
    // A remembered control that has gone leaves it to the main control.
    key({ key: '2', code: 'Digit2', altKey: true });
    await waitFor(() => expect(focusedText()).toBe('Start monitoring'));
    within(lists()[0]).getByText('row action').remove();
    key({ key: '1', code: 'Digit1', altKey: true });
    await waitFor(() => expect(document.activeElement).toBe(lists()[0]));
  });

  it('closing the active tab focuses the one shown next; closing another gives the dropped focus to the active one', async () => {
    await start();
    add('monitor', 'b');
    await screen.findByText('Start monitoring');
    act(() => enable());
    add('sftp', 'c');
    await waitFor(() => expect(document.activeElement).toBe(lists()[1]));
    fireEvent.keyDown(window, { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(focusedText()).toBe('Start monitoring'));
    // The close button of the first tab, focused by its click, goes with its tab.
    const close = screen.getAllByRole('button', { name: 'Close tab' })[0];
    close.focus();
    fireEvent.click(close);
    await waitFor(() => expect(screen.getAllByRole('tab')).toHaveLength(1));
    await waitFor(() => expect(focusedText()).toBe('Start monitoring'));
  });
});

describe('hints', () => {
  it('with no project: a New project button to point at', async () => {
    shown.sidebar = true;
    setBackend({
      async send(c: Call) {
        if (c.kind === 'shell') return { ok: true, value: c.op.startsWith('window.is') ? false : null };
        return { ok: true, value: ({ vault_status: 'unlocked', list_projects: [] } as Record<string, unknown>)[c.cmd] ?? null };
      },
    });
    renderRoot();
    await waitFor(() => expect(screen.getByTestId('empty-panel').textContent).toContain('Use “New project” at the bottom of the sidebar.'));
    expect(screen.getByRole('button', { name: 'New project' })).toBeTruthy();
  });

  it('the palette\'s keys in the hint and the shortcuts, and a Search VMs button that opens it', async () => {
    shown.sidebar = true;
    setBackend({
      async send(c: Call) {
        if (c.kind === 'shell') return { ok: true, value: c.op.startsWith('window.is') ? false : null };
        return { ok: true, value: ({ vault_status: 'unlocked', list_projects: [{ id: 1, name: 'Acme', color: '#3b82f6', created_at: '' }], list_vms: [] } as Record<string, unknown>)[c.cmd] ?? null };
      },
    });
    renderRoot();
    await waitFor(() => expect(screen.getByTestId('empty-panel').textContent).toContain('Ctrl+Shift+P'));
    // The sidebar's search button and the empty panel's carry the same name.
    const panel = screen.getByTestId('empty-panel');
    // Only the project's name may be cut in the add button, never the words around it, which
    // stand before or after it by the language.
    const add = () => panel.querySelector<HTMLElement>('.z-empty-add')!;
    expect([add().textContent, add().querySelector('.z-cut')!.textContent]).toEqual(['Add a VM to Acme', 'Acme']);
    await act(() => setLanguage('ja'));
    try {
      await waitFor(() => expect(add().textContent).toBe('Acme に VM を追加'));
      expect(add().querySelector('.z-cut')!.textContent).toBe('Acme');
    } finally {
      await act(() => setLanguage('en'));
    }
    fireEvent.click([...panel.querySelectorAll('button')].find((b) => b.textContent === 'Search VMs')!);
    await screen.findByRole('dialog', { name: 'Command palette' });
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Command palette' })).toBeNull());
    fireEvent.keyDown(window, { key: '/', code: 'Slash', ctrlKey: true });
    const dialog = await screen.findByRole('dialog', { name: 'Keyboard shortcuts' });
    expect([...dialog.querySelectorAll('kbd')].map((k) => k.textContent)).toContain('Ctrl+Shift+P');
  });
});

describe('tab menu', () => {
  const tab = (kind: WorkspaceTab['kind'], id: string): WorkspaceTab => ({
    kind, tabId: id, vmId: 1, vmName: 'vm', vmHost: 'h', vmPort: 22, sessionId: null, status: 'connected',
  });
  const noop = { reconnect() {}, duplicate() {}, close() {}, closeOthers() {}, closeRight() {} };
  const disabled = (t: WorkspaceTab, all: WorkspaceTab[]) =>
    Object.fromEntries(tabMenuItems(t, all, (k) => k, noop).map((i) => [i.label, !!i.disabled]));

  it.each([
    ['the only terminal', tab('terminal', 'a'), [tab('terminal', 'a')], { 'tabMenu.reconnect': false, 'tabMenu.duplicate': false, 'tabMenu.close': false, 'tabMenu.closeOthers': true, 'tabMenu.closeToRight': true }],
    ['an SFTP tab in the middle', tab('sftp', 'b'), [tab('terminal', 'a'), tab('sftp', 'b'), tab('db', 'c')], { 'tabMenu.reconnect': true, 'tabMenu.duplicate': false, 'tabMenu.close': false, 'tabMenu.closeOthers': false, 'tabMenu.closeToRight': false }],
    ['an SFTP tab whose session was lost', { ...tab('sftp', 'b'), status: 'closed' as const }, [tab('sftp', 'b')], { 'tabMenu.reconnect': false, 'tabMenu.duplicate': false, 'tabMenu.close': false, 'tabMenu.closeOthers': true, 'tabMenu.closeToRight': true }],
    ['a monitor tab at the end', tab('monitor', 'c'), [tab('terminal', 'a'), tab('monitor', 'c')], { 'tabMenu.reconnect': true, 'tabMenu.duplicate': true, 'tabMenu.close': false, 'tabMenu.closeOthers': false, 'tabMenu.closeToRight': true }],
  ])('%s', (_, t, all, want) => expect(disabled(t, all)).toEqual(want));
});

describe('the active tab in view', () => {
  // A strip 600 px wide; 24 px of the neighbours shown where it scrolls.
  it.each([
    ['already shown: no scroll', 0, 200, 200, 0],
    ['past the right edge: just enough, with a margin', 0, 800, 200, 424],
    ['before the left edge: to its start, with a margin', 700, 400, 200, 376],
    ['the first tab: to 0', 300, 0, 200, 0],
    ['wider than the strip: its start shows', 0, 1000, 700, 976],
  ])('%s', (_, scrollLeft, left, width, want) => expect(scrollToShow(scrollLeft, 600, left, width)).toBe(want));
});
