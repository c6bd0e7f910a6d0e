import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, SETTINGS_DEFAULTS } from '../src/core/settings';
import { createBookmarksStore } from '../src/core/bookmarks';
import { clearSavedTabs, readSavedTabs, saveTabs } from '../src/core/saved_tabs';
import { currentGeometry, isOnScreen, isValidGeometry, restoreGeometry, trackGeometry } from '../src/core/geometry';
import { dismissHint, isHintDismissed } from '../src/core/hints';

beforeEach(() => localStorage.clear());

describe('UiSettings', () => {
  const stored = () => JSON.parse(localStorage.getItem('zorva.settings')!);

  it.each([
    ['nothing stored', null, { ...SETTINGS_DEFAULTS }, null],
    ['unreadable JSON', '{oops', { ...SETTINGS_DEFAULTS }, '{oops'],
    [
      'v7 without onboardingDone',
      JSON.stringify({ state: { terminalFontSize: 15, theme: 'dark' }, version: 7 }),
      { ...SETTINGS_DEFAULTS, terminalFontSize: 15, theme: 'dark', onboardingDone: true },
      'v8',
    ],
    [
      'older record with a null theme',
      JSON.stringify({ state: { theme: null, onboardingDone: false, autoLockMinutes: null }, version: 3 }),
      { ...SETTINGS_DEFAULTS, theme: 'system', onboardingDone: false },
      'v8',
    ],
    [
      'fields of the wrong kind keep their defaults',
      JSON.stringify({ state: { terminalFontSize: 'big', theme: 'purple', cursorBlink: 1, language: null, autoLockMinutes: 5 }, version: 8 }),
      { ...SETTINGS_DEFAULTS, autoLockMinutes: 5 },
      'same',
    ],
    [
      'a state that is not an object',
      JSON.stringify({ state: [1, 2], version: 8 }),
      { ...SETTINGS_DEFAULTS },
      'same',
    ],
    [
      'current version keeps stored fields and defaults the rest',
      JSON.stringify({ state: { language: 'ja', sidebarWidth: 300 }, version: 8 }),
      { ...SETTINGS_DEFAULTS, language: 'ja', sidebarWidth: 300 },
      'same',
    ],
  ])('%s', (_, text, want, written) => {
    if (text !== null) localStorage.setItem('zorva.settings', text);
    const store = createSettingsStore();
    const { update, reset, ...fields } = store.getState();
    expect(fields).toEqual(want);
    if (written === null) expect(localStorage.getItem('zorva.settings')).toBeNull();
    else if (written === 'v8') expect(stored()).toEqual({ state: want, version: 8 });
    else if (written === 'same') expect(localStorage.getItem('zorva.settings')).toBe(text);
    else expect(localStorage.getItem('zorva.settings')).toBe(written);
  });

  it('writes every change as the versioned record and reset restores every default', () => {
    const store = createSettingsStore();
    store.getState().update({ onboardingDone: true, language: 'fr' });
    expect(stored()).toEqual({ state: { ...SETTINGS_DEFAULTS, onboardingDone: true, language: 'fr' }, version: 8 });
    store.getState().reset();
    expect(stored().state).toEqual(SETTINGS_DEFAULTS);
  });
});

describe('FolderBookmarks', () => {
  it('keeps the 15 newest visits and ignores a repeat of the newest', () => {
    const store = createBookmarksStore();
    for (let i = 1; i <= 16; i++) store.getState().visitRemote(4, `/d${i}`);
    const recent = store.getState().recentRemote['4'];
    expect(recent).toHaveLength(15);
    expect(recent[0]).toBe('/d16');
    expect(recent).not.toContain('/d1');
    const before = store.getState().recentRemote;
    store.getState().visitRemote(4, ' /d16 ');
    expect(store.getState().recentRemote).toBe(before);
    store.getState().visitRemote(4, '/d5');
    expect(store.getState().recentRemote['4'].slice(0, 2)).toEqual(['/d5', '/d16']);
    expect(store.getState().lastRemote['4']).toBe('/d5');
  });

  it('toggles trimmed paths in sorted order, ignores blanks, and forgets a machine', () => {
    const store = createBookmarksStore();
    const s = () => store.getState();
    s().toggleLocal('  /srv/b ');
    s().toggleLocal('/srv/a');
    s().toggleLocal('   ');
    expect(s().local).toEqual(['/srv/a', '/srv/b']);
    s().toggleLocal('/srv/a');
    expect(s().local).toEqual(['/srv/b']);
    s().toggleRemote(7, '/etc');
    s().visitRemote(7, '/var');
    s().forgetVm(7);
    expect([s().remote, s().recentRemote, s().lastRemote]).toEqual([{}, {}, {}]);
    expect(JSON.parse(localStorage.getItem('zorva.bookmarks')!).version).toBe(2);
  });
});

describe('FolderBookmarks from a corrupted record', () => {
  it('drops fields of the wrong shape and keeps working', () => {
    localStorage.setItem('zorva.bookmarks', JSON.stringify({
      state: { local: '/srv', remote: { '1': [1] }, recentLocal: ['/a'], lastLocal: 5, lastRemote: { '2': '/x' } },
      version: 2,
    }));
    const store = createBookmarksStore();
    const { local, remote, recentLocal, lastLocal, lastRemote } = store.getState();
    expect({ local, remote, recentLocal, lastLocal, lastRemote }).toEqual({ local: [], remote: {}, recentLocal: ['/a'], lastLocal: null, lastRemote: { '2': '/x' } });
    store.getState().toggleRemote(1, '/etc');
    expect(store.getState().remote).toEqual({ '1': ['/etc'] });
  });
});

describe('SavedTabs', () => {
  it('saves the active index, reads it back, and clears only the tabs', () => {
    saveTabs(
      [{ kind: 'terminal', vmId: 1, tabId: 'a' }, { kind: 'sftp', vmId: 2, tabId: 'b' }],
      'b',
      [3],
    );
    const r = readSavedTabs()!;
    expect(r.tabs).toEqual([{ kind: 'terminal', vmId: 1 }, { kind: 'sftp', vmId: 2 }]);
    expect(r.activeIndex).toBe(1);
    expect(r.savedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    clearSavedTabs();
    expect(readSavedTabs()).toMatchObject({ tabs: [], expandedProjects: [3] });
    localStorage.setItem('zorva.session', 'not json');
    expect(readSavedTabs()).toBeNull();
  });
});

function fakeOps(state: { minimized?: boolean; fullscreen?: boolean; maximized?: boolean } = {}) {
  const calls: string[] = [];
  return {
    calls,
    ops: {
      windowMaximize: async () => { calls.push('maximize'); return null; },
      windowSetSize: async (w: number, h: number) => { calls.push(`size ${w}x${h}`); return null; },
      windowSetPosition: async (x: number, y: number) => { calls.push(`pos ${x},${y}`); return null; },
      windowIsMinimized: async () => !!state.minimized,
      windowIsFullscreen: async () => !!state.fullscreen,
      windowIsMaximized: async () => !!state.maximized,
      windowScaleFactor: async () => 2,
      windowInnerSize: async () => ({ width: 2400, height: 1600 }),
      windowOuterPosition: async () => ({ x: 200, y: 100 }),
    },
  };
}

describe('WindowGeometry', () => {
  it.each([
    [{ width: 1280, height: 800, x: 0, y: 0 }, true],
    [{ width: 900, height: 800, x: 0, y: 0 }, false],
    [{ width: 1280, height: 599, x: 0, y: 0 }, false],
    [{ width: 1280, height: 800, x: -10000, y: 0 }, false],
    [{ width: 1280, height: 800, x: 0, y: NaN }, false],
  ])('validity of %j is %s', (g, ok) => expect(isValidGeometry(g)).toBe(ok));

  it.each([
    [{ x: -2000, y: 10 }, false],
    [{ x: -1179, y: 10 }, true],
    [{ x: 10, y: -50 }, false],
    [{ x: 1820, y: 10 }, false],
    [{ x: 10, y: 1029 }, true],
  ])('on-screen rule for %j on 1920x1080 is %s', (p, ok) =>
    expect(isOnScreen({ width: 1280, height: 800, maximized: false, ...p }, 1920, 1080)).toBe(ok));

  it.each([
    ['off screen: size only', { width: 1280, height: 800, x: -2000, y: 10, maximized: false }, ['size 1280x800']],
    ['on screen: size and place', { width: 1280, height: 800, x: 40, y: 30, maximized: false }, ['size 1280x800', 'pos 40,30']],
    ['too narrow: ignored', { width: 900, height: 800, x: 40, y: 30, maximized: false }, []],
    ['maximized', { width: 1, height: 1, x: 0, y: 0, maximized: true }, ['maximize']],
  ])('restore %s', async (_, g, want) => {
    localStorage.setItem('zorva.window', JSON.stringify(g));
    const { ops, calls } = fakeOps();
    await restoreGeometry(ops, { availWidth: 1920, availHeight: 1080 });
    expect(calls).toEqual(want);
  });

  it('computes what to save from the window state', async () => {
    expect(await currentGeometry(fakeOps({ minimized: true }).ops)).toBeNull();
    expect(await currentGeometry(fakeOps({ fullscreen: true }).ops)).toBeNull();
    expect(await currentGeometry(fakeOps().ops)).toEqual({ width: 1200, height: 800, x: 100, y: 50, maximized: false });
    expect(await currentGeometry(fakeOps({ maximized: true }).ops)).toEqual({ width: 1280, height: 800, x: 50, y: 50, maximized: true });
    localStorage.setItem('zorva.window', JSON.stringify({ width: 1000, height: 700, x: 5, y: 6, maximized: false }));
    expect(await currentGeometry(fakeOps({ maximized: true }).ops)).toEqual({ width: 1000, height: 700, x: 5, y: 6, maximized: true });
  });

  it('saves once, 400 ms after the last resize or move', async () => {
    vi.useFakeTimers();
    try {
      const handlers: (() => void)[] = [];
      const listenFn = async (_: string, h: () => void) => { handlers.push(h); return () => {}; };
      const stop = trackGeometry(fakeOps().ops, listenFn as never);
      await Promise.resolve();
      handlers[0]();
      await vi.advanceTimersByTimeAsync(300);
      handlers[1]();
      await vi.advanceTimersByTimeAsync(399);
      expect(localStorage.getItem('zorva.window')).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(JSON.parse(localStorage.getItem('zorva.window')!)).toMatchObject({ width: 1200, maximized: false });
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('hints', () => {
  afterEach(() => vi.restoreAllMocks());
  it('are dismissed by "1", and count as dismissed when storage throws', () => {
    expect(isHintDismissed('terminal-copy-paste')).toBe(false);
    dismissHint('terminal-copy-paste');
    expect(localStorage.getItem('zorva.hint.terminal-copy-paste')).toBe('1');
    expect(isHintDismissed('terminal-copy-paste')).toBe(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new Error('denied'); });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('denied'); });
    expect(isHintDismissed('other')).toBe(true);
    expect(() => dismissHint('other')).not.toThrow();
  });
});
