import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreClient } from '../src/core/client';
import { createAppStore, type AppState } from '../src/core/app_store';
import { handleGlobalKey, firstRunDecision } from '../src/core/app_keys';
import { startAutoLock } from '../src/core/auto_lock';
import { saveTabs, readSavedTabs } from '../src/core/saved_tabs';
import { useToastQueue } from '../src/core/toasts';
import { cdCommand } from '../src/core/quote';
import type { Project, Vm } from '../src/core/types';

const project = (id: number, name: string): Project => ({ id, name, color: '#3b82f6', created_at: '' });
const vm = (id: number, project_id: number, name = `vm${id}`): Vm => ({
  id, project_id, name, host: `10.0.0.${id}`, port: 22, protocol: 'ssh', tags: [], last_connected_at: null,
});

type Handler = (args: Record<string, unknown>) => unknown;
function fakeCore(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const client = new CoreClient(async (cmd, args) => {
    calls.push(cmd);
    const h = handlers[cmd];
    if (!h) return null as never;
    return (await h(args)) as never;
  });
  return { client, calls };
}

const machines = { 1: [vm(11, 1), vm(12, 1)], 2: [vm(21, 2)] } as Record<number, Vm[]>;
const inventory: Record<string, Handler> = {
  list_projects: () => [project(1, 'alpha'), project(2, 'beta')],
  list_vms: (a) => machines[a.projectId as number] ?? [],
  monitor_overview: () => ({ active: 0, enabledVmIds: [], unacknowledgedEvents: 4, retentionDays: 14 }),
};

beforeEach(() => {
  localStorage.clear();
  useToastQueue.setState({ toasts: [] });
});

describe('vault start-up and unlock', () => {
  it.each([
    ['unlocked', { vault_status: () => 'unlocked' }, 'unlocked', null, 4],
    ['auto-unlocked', { vault_status: () => 'locked', vault_try_auto_unlock: () => true }, 'unlocked', null, 4],
    ['stays locked', { vault_status: () => 'locked', vault_try_auto_unlock: () => false }, 'locked', null, 0],
    ['auto-unlock fails', { vault_status: () => 'locked', vault_try_auto_unlock: () => { throw 'keyring unavailable'; } }, 'locked', 'keyring unavailable', 0],
    ['status fails', { vault_status: () => { throw 'database is locked'; } }, 'unknown', 'database is locked', 0],
    ['new vault', { vault_status: () => 'uninitialized' }, 'uninitialized', null, 0],
  ] as [string, Record<string, Handler>, string, string | null, number][])('%s', async (_, h, status, error, alerts) => {
    const { client } = fakeCore({ ...inventory, ...h });
    const store = createAppStore(client, () => {});
    await store.getState().init();
    expect(store.getState()).toMatchObject({ vaultStatus: status, error, alertCount: alerts, projectsLoaded: status === 'unlocked' });
  });

  it('a manual unlock loads projects and the alert count; a failed one keeps the text', async () => {
    let good = false;
    const { client } = fakeCore({ ...inventory, vault_unlock: () => { if (!good) throw 'wrong master password'; return null; } });
    const store = createAppStore(client, () => {});
    await store.getState().vaultUnlock('nope');
    expect(store.getState()).toMatchObject({ vaultStatus: 'unknown', error: 'wrong master password', vaultBusy: false });
    good = true;
    await store.getState().vaultUnlock('right-one');
    expect(store.getState()).toMatchObject({ vaultStatus: 'unlocked', error: null, projectsLoaded: true, alertCount: 4 });
  });

  it('vaultLock ends every session in tab order, then locks', async () => {
    const { client, calls } = fakeCore(inventory);
    const store = createAppStore(client, () => {});
    const s = store.getState;
    s().openTerminal(vm(11, 1));
    s().openSftp(vm(12, 1));
    s().openMonitor(vm(21, 2));
    s().openTerminal(vm(21, 2));
    const [t1, t2, , t4] = s().tabs;
    s().updateTab(t1.tabId, { sessionId: 5, status: 'connected' });
    s().updateTab(t2.tabId, { sessionId: 6, status: 'connected' });
    s().updateTab(t4.tabId, { sessionId: 7, status: 'closed' });
    store.setState({ vaultStatus: 'unlocked', screenLocked: true, projectsLoaded: true });
    await s().vaultLock();
    expect(calls).toEqual(['ssh_disconnect', 'sftp_close', 'vault_lock']);
    expect(s()).toMatchObject({ vaultStatus: 'locked', screenLocked: false, tabs: [], activeTabId: null, projectsLoaded: false });
  });

  it('a failing vault_lock shows a toast and leaves the status', async () => {
    const { client } = fakeCore({ vault_lock: () => { throw 'cannot lock'; } });
    const store = createAppStore(client, () => {});
    store.setState({ vaultStatus: 'unlocked', screenLocked: true });
    await store.getState().vaultLock();
    expect(store.getState()).toMatchObject({ vaultStatus: 'unlocked', screenLocked: true });
    expect(useToastQueue.getState().toasts.map((t) => t.message)).toEqual(['cannot lock']);
  });
});

describe('projects', () => {
  it('a new project is expanded with an empty machine list, without a load', async () => {
    const { client, calls } = fakeCore({
      ...inventory,
      create_project: (a) => ({ id: 7, name: a.name, color: a.color, created_at: '' }),
    });
    const store = createAppStore(client, () => {});
    await store.getState().addProject('gamma', '#10b981');
    expect(store.getState().expandedProjects).toContain(7);
    expect(store.getState().vmsByProject[7]).toEqual([]);
    expect(calls).not.toContain('list_vms');
  });
});

describe('tabs', () => {
  const setup = () => {
    const { client, calls } = fakeCore(inventory);
    const store = createAppStore(client, () => {});
    return { store, s: store.getState, calls };
  };

  it('one monitor or database tab per machine, any number of terminals', () => {
    const { s } = setup();
    s().openMonitor(vm(11, 1));
    const first = s().activeTabId;
    s().openTerminal(vm(11, 1));
    s().openTerminal(vm(11, 1));
    s().openMonitor(vm(11, 1));
    s().openDb(vm(11, 1));
    expect(s().tabs.map((t) => [t.kind, t.status])).toEqual([
      ['monitor', 'connected'], ['terminal', 'connecting'], ['terminal', 'connecting'], ['db', 'connected'],
    ]);
    s().openMonitor(vm(11, 1));
    expect(s().activeTabId).toBe(first);
  });

  it.each([
    ['active middle tab: the last becomes active', 1, 1, 2],
    ['inactive tab: the active one stays', 0, 1, 1],
    ['active last tab: the new last becomes active', 2, 2, 1],
  ])('closing the %s', async (_, close, active, wantActive) => {
    const { s } = setup();
    [11, 12, 21].forEach((id) => s().openTerminal(vm(id, 1)));
    const ids = s().tabs.map((t) => t.tabId);
    s().setActiveTab(ids[active]);
    await s().closeTab(ids[close]);
    expect(s().activeTabId).toBe(ids[wantActive]);
  });

  it('closes others or those to the right, ending sessions in order', async () => {
    const { s, calls } = setup();
    [11, 12, 21, 11].forEach((id) => s().openTerminal(vm(id, 1)));
    s().tabs.forEach((t, i) => s().updateTab(t.tabId, { sessionId: i + 1, status: 'connected' }));
    const ids = s().tabs.map((t) => t.tabId);
    await s().closeOtherTabs(ids[1], 'right');
    expect(s().tabs.map((t) => t.tabId)).toEqual(ids.slice(0, 2));
    await s().closeOtherTabs(ids[1], 'others');
    expect(s().tabs.map((t) => t.tabId)).toEqual([ids[1]]);
    expect(s().activeTabId).toBe(ids[1]);
    expect(calls.filter((c) => c === 'ssh_disconnect')).toHaveLength(3);
  });

  it('duplicates live tabs only, and reconnect raises the nonce', () => {
    const { s } = setup();
    s().openSftp(vm(11, 1));
    const sftp = s().tabs[0];
    s().updateTab(sftp.tabId, { sessionId: 3, status: 'error', error: 'boom', reconnectNonce: 2 });
    s().duplicateTab(sftp.tabId);
    expect(s().tabs[1]).toMatchObject({ kind: 'sftp', vmId: 11, sessionId: null, status: 'connecting', reconnectNonce: 0 });
    expect(s().tabs[1].error).toBeUndefined();
    expect(s().tabs[1].tabId).not.toBe(sftp.tabId);
    s().openMonitor(vm(11, 1));
    s().duplicateTab(s().tabs[2].tabId);
    expect(s().tabs).toHaveLength(3);
    s().requestReconnect(sftp.tabId);
    s().requestReconnect(sftp.tabId);
    expect(s().tabs[0].reconnectNonce).toBe(4);
    expect(s().activeTabId).toBe(sftp.tabId);
  });

  it('a terminal opened in a folder types a quoted cd', () => {
    expect(cdCommand("/srv/it's here")).toBe("cd '/srv/it'\\''s here'\n");
    const { s } = setup();
    s().openSftp(vm(11, 1));
    s().openTerminalFrom(s().tabs[0], '/var/log');
    s().openTerminalFrom(s().tabs[0]);
    expect(s().tabs.map((t) => t.initialInput)).toEqual([undefined, "cd '/var/log'\n", undefined]);
  });

  it('restoreTabs skips vanished machines and activates the saved position', async () => {
    const { s } = setup();
    await s().refreshProjects();
    const saved = [
      { kind: 'terminal' as const, vmId: 11 },
      { kind: 'sftp' as const, vmId: 99 },
      { kind: 'monitor' as const, vmId: 21 },
      { kind: 'db' as const, vmId: 12 },
    ];
    expect(await s().restoreTabs(saved, 2)).toBe(3);
    expect(s().tabs.map((t) => [t.kind, t.vmId])).toEqual([['terminal', 11], ['monitor', 21], ['db', 12]]);
    expect(s().activeTabId).toBe(s().tabs[1].tabId);
  });
});

describe('restore check', () => {
  const seed = () =>
    saveTabs(
      [{ kind: 'terminal', vmId: 11, tabId: 'a' }, { kind: 'sftp', vmId: 12, tabId: 'b' }, { kind: 'terminal', vmId: 21, tabId: 'c' }],
      'b',
      [2],
    );
  it.each([
    ['ask', 0, true],
    ['always', 3, false],
    ['never', 0, false],
  ] as const)('%s', async (setting, tabs, pending) => {
    seed();
    const { client } = fakeCore(inventory);
    const store = createAppStore(client, () => {});
    await store.getState().refreshProjects();
    await store.getState().runRestoreCheck(setting);
    await store.getState().runRestoreCheck('always');
    expect(store.getState().tabs).toHaveLength(tabs);
    expect(store.getState().pendingRestore !== null).toBe(pending);
    expect(store.getState().expandedProjects).toEqual([2]);
    if (setting === 'always') expect(store.getState().activeTabId).toBe(store.getState().tabs[1].tabId);
  });
  it('Dismiss keeps the expanded projects but clears the saved tabs', async () => {
    seed();
    const { client } = fakeCore(inventory);
    const store = createAppStore(client, () => {});
    await store.getState().runRestoreCheck('ask');
    await store.getState().answerRestore(false);
    expect(readSavedTabs()).toMatchObject({ tabs: [], expandedProjects: [2] });
    expect(store.getState().pendingRestore).toBeNull();
  });
});

describe('page-wide shortcuts', () => {
  const key = (k: string, mods = '', code = '') => ({ key: k, code, ctrlKey: mods.includes('c'), shiftKey: mods.includes('s'), altKey: mods.includes('a') });
  const setup = () => {
    const store = createAppStore(fakeCore(inventory).client, () => {});
    store.setState({ vaultStatus: 'unlocked' });
    [11, 12, 21].forEach((id) => store.getState().openTerminal(vm(id, 1)));
    return store;
  };
  const press = (state: AppState, e: ReturnType<typeof key>, overlayOpen = false) =>
    handleGlobalKey(e, { state, overlayOpen, inTerminal: false, openHelp: () => {} });

  it('Ctrl+Tab wraps, Ctrl+Shift+Tab goes back, Alt+5 with three tabs does nothing', () => {
    const store = setup();
    const ids = store.getState().tabs.map((t) => t.tabId);
    expect(store.getState().activeTabId).toBe(ids[2]);
    press(store.getState(), key('Tab', 'c'));
    expect(store.getState().activeTabId).toBe(ids[0]);
    press(store.getState(), key('Tab', 'cs'));
    expect(store.getState().activeTabId).toBe(ids[2]);
    expect(press(store.getState(), key('5', 'a', 'Digit5'))).toBe(true);
    expect(store.getState().activeTabId).toBe(ids[2]);
    press(store.getState(), key('2', 'a', 'Digit2'));
    expect(store.getState().activeTabId).toBe(ids[1]);
  });

  it('with a modal open only the palette works; locked screens and copy keys are left alone', async () => {
    const store = setup();
    expect(press(store.getState(), key('W', 'cs'), true)).toBe(false);
    expect(store.getState().tabs).toHaveLength(3);
    expect(press(store.getState(), key('P', 'cs'), true)).toBe(true);
    expect(store.getState().paletteOpen).toBe(true);
    expect(press(store.getState(), key('C', 'cs'))).toBe(false);
    store.setState({ screenLocked: true });
    expect(press(store.getState(), key('P', 'cs'))).toBe(false);
    store.setState({ screenLocked: false });
    press(store.getState(), key('W', 'cs'));
    await Promise.resolve();
    expect(store.getState().tabs).toHaveLength(2);
  });
});

describe('first-run decision', () => {
  const base = { vaultStatus: 'unlocked', onboardingDone: false, projectsLoaded: true, projectCount: 0, tabCount: 0, guideShown: false };
  it.each([
    ['no projects, no tabs', {}, 'show'],
    ['projects exist', { projectCount: 2 }, 'markDone'],
    ['projects exist while the guide shows', { projectCount: 1, guideShown: true }, 'none'],
    ['already done', { onboardingDone: true }, 'none'],
    ['projects not loaded', { projectsLoaded: false }, 'none'],
    ['vault locked', { vaultStatus: 'locked' }, 'none'],
    ['a tab is open', { tabCount: 1 }, 'none'],
  ])('%s', (_, over, want) => expect(firstRunDecision({ ...base, ...over })).toBe(want));
});

describe('auto-lock', () => {
  afterEach(() => vi.useRealTimers());
  it.each([
    [5, 5 * 60000 + 5000, true],
    [5, 5 * 60000 - 1000, false],
    [0, 24 * 3600000, false],
  ])('%i minutes, %i ms idle: locked %s', (minutes, idle, locked) => {
    vi.useFakeTimers();
    let isLocked = false;
    const stop = startAutoLock(minutes, () => isLocked, () => { isLocked = true; });
    vi.advanceTimersByTime(idle);
    expect(isLocked).toBe(locked);
    stop();
  });
  it('activity restarts the idle time', () => {
    vi.useFakeTimers();
    let isLocked = false;
    const stop = startAutoLock(5, () => isLocked, () => { isLocked = true; });
    vi.advanceTimersByTime(4 * 60000);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    vi.advanceTimersByTime(4 * 60000);
    expect(isLocked).toBe(false);
    vi.advanceTimersByTime(65000);
    expect(isLocked).toBe(true);
    stop();
  });
});
