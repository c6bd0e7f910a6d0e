import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { useSettings } from '../src/core/settings';
import { CommandPalette } from '../src/screens/palette/command_palette';
import { paletteEntries, routeFor, type PaletteAction } from '../src/screens/palette/palette_logic';
import { SettingsDialog } from '../src/screens/settings/settings_dialog';
import { FirstRunGuide } from '../src/screens/settings/first_run_guide';
import { adoptProject, clampSetting, guideStep, thresholdCommit } from '../src/screens/settings/settings_logic';
import type { Project, Thresholds, VmWithProject } from '../src/core/types';
import { ModalDialog } from '../src/widgets/modal';

const proj = (id: number, name: string): Project => ({ id, name, color: '#3b82f6', created_at: '' });
const vm = (id: number, p: Project, name: string, host: string, tags: string[] = [], last: string | null = null): VmWithProject => ({
  id, project_id: p.id, name, host, port: 22, protocol: 'ssh', tags, last_connected_at: last, project: p,
});
const ACTIONS: PaletteAction[] = [
  { id: 'new-project', label: 'New project' },
  { id: 'shortcuts', label: 'Keyboard shortcuts' },
  { id: 'dashboard', label: 'Dashboard' },
  { id: 'settings', label: 'Settings' },
  { id: 'lock', label: 'Lock vault' },
];

describe('palette list', () => {
  const acme = proj(1, 'Acme');
  const shop = proj(2, 'Shop');
  const all = [
    vm(1, acme, 'db-prod', '10.0.0.1', [], '2026-01-03T00:00:00Z'),
    vm(2, shop, 'web-01', '10.0.0.2', ['prod'], '2026-01-05T00:00:00Z'),
    vm(3, shop, 'cache', 'web.internal', ['prod']),
    vm(4, acme, 'web-02', '10.0.0.4', ['staging']),
    vm(5, acme, 'blocker', '10.0.0.5'),
  ];
  const lines = (text: string, vms = all) =>
    paletteEntries(text, vms, ACTIONS).map((e) => (e.kind === 'vm' ? e.vm.name : `!${e.action.id}`));

  it.each([
    ['blank: recent machines newest first, then the five actions', '', ['web-01', 'db-prod', '!new-project', '!shortcuts', '!dashboard', '!settings', '!lock']],
    ['blanks only: the same list', '   ', ['web-01', 'db-prod', '!new-project', '!shortcuts', '!dashboard', '!settings', '!lock']],
    ['"lock" finds the action and a machine containing it', 'lock', ['!lock', 'blocker']],
    ['"web prod": both words somewhere; a name starting with web ranks first', 'web prod', ['web-01', 'cache']],
    ['no match', 'zzz', []],
  ])('%s', (_, text, want) => expect(lines(text)).toEqual(want));

  it('with no machine connected yet a blank box lists only the actions', () => {
    expect(lines('', all.map((v) => ({ ...v, last_connected_at: null })))).toEqual(ACTIONS.map((a) => `!${a.id}`));
  });

  it('cuts the list to 30 lines', () => {
    const many = Array.from({ length: 40 }, (_, i) => vm(100 + i, acme, `node-${i}`, 'h'));
    expect(paletteEntries('node', many, ACTIONS)).toHaveLength(30);
  });

  it.each([
    [false, false, 'terminal'], [true, false, 'sftp'], [false, true, 'monitor'], [true, true, 'sftp'],
  ])('ctrl %s shift %s opens %s', (ctrlKey, shiftKey, want) => expect(routeFor({ ctrlKey, shiftKey })).toBe(want));
});

describe('settings rules', () => {
  it.each([
    ['', 10, 20, 10], ['abc', 10, 20, 10], ['99', 10, 20, 20], ['5', 10, 20, 10], ['14', 10, 20, 14],
    ['250', 500, 100000, 500], ['2000000', 500, 100000, 100000],
  ])('"%s" within %i..%i stores %i', (text, min, max, want) => expect(clampSetting(text, min, max)).toBe(want));

  const shown: Thresholds = { diskWarnPct: 80, diskCritPct: 90, memWarnPct: 90, cpuWarnPct: 90, diskForecastDays: 14 };
  it.each([
    ['same value sends nothing', '80', null],
    ['not a number sends nothing', 'x', null],
    ['empty sends nothing', '', null],
    ['a new number sends the whole record', '75', { ...shown, diskWarnPct: 75 }],
  ])('%s', (_, text, want) => expect(thresholdCommit(shown, 'diskWarnPct', text)).toEqual(want));

  it.each([
    [null, [1], undefined, 1], [7, [1], [], 1], [1, [1], undefined, 2], [1, [1], [], 2], [1, [1], [{}], 3],
  ])('project %s of %j with machines %j is step %i', (pid, ids, vms, want) =>
    expect(guideStep(pid as number | null, ids as number[], vms as unknown[] | undefined)).toBe(want));

  it('adopts the first project that was not known', () => {
    expect(adoptProject([1, 2, 3], new Set([1]))).toBe(2);
    expect(adoptProject([1], new Set([1]))).toBeNull();
  });
});

describe('screens', () => {
  let calls: Call[] = [];
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
  const initial = useApp.getState();
  const acme = proj(1, 'Acme');

  beforeEach(() => {
    calls = [];
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind === 'shell') return { ok: true, value: null };
        const a = answers[c.cmd];
        try {
          return { ok: true, value: a ? a(c.args) : null };
        } catch (e) {
          return { ok: false, error: String(e) };
        }
      },
    });
    useApp.setState({ ...initial, vaultStatus: 'unlocked', projects: [acme], tabs: [], vmsByProject: {}, allVms: [], allVmsFetchedAt: 0 }, true);
    useSettings.getState().reset();
    answers.list_vms = () => [vm(10, acme, 'web-01', '10.0.0.1', [], '2026-01-01T00:00:00Z')];
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
    vi.restoreAllMocks();
  });
  const wrap = (node: React.ReactNode) => render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);

  it.each([
    [{}, 'openTerminal'],
    [{ ctrlKey: true }, 'openSftp'],
    [{ shiftKey: true }, 'openMonitor'],
    [{ ctrlKey: true, shiftKey: true }, 'openSftp'],
  ])('Enter with %j on a machine line calls %s and closes', async (mods, want) => {
    const spies = {
      openTerminal: vi.fn(), openSftp: vi.fn(), openMonitor: vi.fn(),
    };
    useApp.setState(spies);
    const onClose = vi.fn();
    wrap(<CommandPalette onClose={onClose} onShortcuts={() => {}} />);
    const box = screen.getByPlaceholderText('Search VMs by name, host, project or tag…');
    fireEvent.change(box, { target: { value: 'web' } });
    await screen.findByText('web-01');
    fireEvent.keyDown(box, { key: 'Enter', ...mods });
    expect(onClose).toHaveBeenCalled();
    expect(spies[want as keyof typeof spies]).toHaveBeenCalledWith(expect.objectContaining({ id: 10 }));
  });

  it('shows Recent for an empty box, moves with the arrows and runs the lock action', async () => {
    const vaultLock = vi.fn(async () => {});
    useApp.setState({ vaultLock });
    const onClose = vi.fn();
    wrap(<CommandPalette onClose={onClose} onShortcuts={() => {}} />);
    await screen.findByText('Recent');
    const box = screen.getByPlaceholderText(/Search VMs/);
    fireEvent.change(box, { target: { value: 'lock' } });
    expect(screen.queryByText('Recent')).toBeNull();
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(vaultLock).toHaveBeenCalledTimes(1);
  });

  it('Escape closes the palette', async () => {
    const onClose = vi.fn();
    wrap(<CommandPalette onClose={onClose} onShortcuts={() => {}} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });

  it('says there are no machines once the list has loaded empty', async () => {
    answers.list_vms = () => [];
    wrap(<CommandPalette onClose={() => {}} onShortcuts={() => {}} />);
    const box = screen.getByPlaceholderText(/Search VMs/);
    fireEvent.change(box, { target: { value: 'zzz' } });
    await screen.findByText('No VMs yet — add one from the sidebar.');
  });

  it('settings: a number field takes what is typed and holds it in bounds when committed', () => {
    wrap(<SettingsDialog onClose={() => {}} />);
    const font = screen.getByLabelText('Terminal font size') as HTMLInputElement;
    const scroll = screen.getByLabelText('Scrollback lines') as HTMLInputElement;
    const stored: number[] = [];
    const stop = useSettings.subscribe((st) => stored.push(st.terminalFontSize, st.terminalScrollback));
    try {
      // Typing 16 over 13 passes through "1": it stays in the field and is never stored.
      act(() => useSettings.getState().update({ terminalFontSize: 13 }));
      fireEvent.change(font, { target: { value: '1' } });
      expect(font.value).toBe('1');
      expect(useSettings.getState().terminalFontSize).toBe(13);
      fireEvent.change(font, { target: { value: '16' } });
      expect(useSettings.getState().terminalFontSize).toBe(16);

      fireEvent.change(scroll, { target: { value: '20000' } });
      expect(useSettings.getState().terminalScrollback).toBe(20000);

      // Out of bounds or blank: held inside the bounds on leaving the field or on Enter.
      fireEvent.change(font, { target: { value: '99' } });
      expect(useSettings.getState().terminalFontSize).toBe(16);
      fireEvent.blur(font);
      expect([font.value, useSettings.getState().terminalFontSize]).toEqual(['20', 20]);
      fireEvent.change(font, { target: { value: '' } });
      fireEvent.keyDown(font, { key: 'Enter' });
      expect([font.value, useSettings.getState().terminalFontSize]).toEqual(['10', 10]);
      fireEvent.change(scroll, { target: { value: '7' } });
      fireEvent.blur(scroll);
      expect([scroll.value, useSettings.getState().terminalScrollback]).toEqual(['500', 500]);
      expect(stored.every((n) => (n >= 10 && n <= 20) || (n >= 500 && n <= 100000))).toBe(true);
    } finally {
      stop();
    }
  });

  it('settings: a threshold commit sends the record and shows the answer', async () => {
    const stored: Thresholds = { diskWarnPct: 80, diskCritPct: 90, memWarnPct: 90, cpuWarnPct: 90, diskForecastDays: 14 };
    answers.monitor_thresholds = () => stored;
    // The core raises a critical limit set below the warning one.
    answers.monitor_set_thresholds = (a) => {
      const th = a.thresholds as Thresholds;
      return { ...th, diskCritPct: Math.max(th.diskCritPct, th.diskWarnPct) };
    };
    wrap(<SettingsDialog onClose={() => {}} />);
    const crit = await screen.findByLabelText('Disk used — critical');
    fireEvent.change(crit, { target: { value: '90' } });
    fireEvent.blur(crit);
    expect(calls.filter((c) => c.kind === 'invoke' && c.cmd === 'monitor_set_thresholds')).toHaveLength(0);
    fireEvent.change(crit, { target: { value: 'abc' } });
    fireEvent.blur(crit);
    expect((crit as HTMLInputElement).value).toBe('90');

    fireEvent.change(crit, { target: { value: '50' } });
    fireEvent.keyDown(crit, { key: 'Enter' });
    await waitFor(() => expect((crit as HTMLInputElement).value).toBe('80'));
    const sent = calls.find((c) => c.kind === 'invoke' && c.cmd === 'monitor_set_thresholds');
    expect(sent && sent.kind === 'invoke' && sent.args.thresholds).toEqual({ ...stored, diskCritPct: 50 });
  });

  it('settings: a failed store shows the record read again', async () => {
    // The store moved on meanwhile (another writer): the re-read shows its value, not the typed one.
    let warn = 80;
    answers.monitor_thresholds = () => ({ diskWarnPct: warn, diskCritPct: 90, memWarnPct: 90, cpuWarnPct: 90, diskForecastDays: 14 });
    answers.monitor_set_thresholds = () => {
      warn = 81;
      throw 'could not store monitoring settings: disk I/O error';
    };
    wrap(<SettingsDialog onClose={() => {}} />);
    const field = (await screen.findByLabelText('Disk used — warning')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '70' } });
    fireEvent.blur(field);
    await waitFor(() => expect(field.value).toBe('81'));
  });

  it('settings: a value typed the moment the fields appear is kept and sent', async () => {
    // Typed right after the fields reach the page (a DOM observer runs before React's deferred
    // work): showing the loaded record must not overwrite it afterwards.
    answers.monitor_thresholds = () => ({ diskWarnPct: 80, diskCritPct: 90, memWarnPct: 90, cpuWarnPct: 90, diskForecastDays: 14 });
    answers.monitor_set_thresholds = (a) => a.thresholds;
    let field: HTMLInputElement | null = null;
    const typed = new Promise<void>((resolve) => {
      const watch = new MutationObserver(() => {
        field = document.getElementById('set-diskWarnPct') as HTMLInputElement | null;
        if (!field) return;
        watch.disconnect();
        fireEvent.change(field, { target: { value: '70' } });
        fireEvent.blur(field);
        resolve();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    wrap(<SettingsDialog onClose={() => {}} />);
    await typed;
    await waitFor(() => expect(calls.some((c) => c.kind === 'invoke' && c.cmd === 'monitor_set_thresholds')).toBe(true));
    await waitFor(() => expect(field?.value).toBe('70'));
  });

  it('guide: a project created in the sidebar moves it to step 2, a machine to step 3 once', async () => {
    useApp.setState({ projects: [] });
    wrap(<FirstRunGuide onSkip={() => {}} onAddVm={() => {}} />);
    expect(screen.getByTestId('first-run-guide').dataset.step).toBe('1');
    const p = proj(5, 'New client');
    useApp.setState({ projects: [p], vmsByProject: { 5: [] } });
    await waitFor(() => expect(screen.getByTestId('first-run-guide').dataset.step).toBe('2'));
    screen.getByText('Host, port and an optional credential for “New client”.');
    expect(useSettings.getState().onboardingDone).toBe(false);
    useApp.setState({ vmsByProject: { 5: [vm(50, p, 'edge-01', 'h')] } });
    await waitFor(() => expect(screen.getByTestId('first-run-guide').dataset.step).toBe('3'));
    expect(useSettings.getState().onboardingDone).toBe(true);
    screen.getByText('edge-01', { exact: false });
  });

  it('guide: creating a project through it calls the core and adopts the answer', async () => {
    useApp.setState({ projects: [] });
    answers.create_project = (a) => ({ id: 9, name: a.name, color: a.color, created_at: '' });
    wrap(<FirstRunGuide onSkip={() => {}} onAddVm={() => {}} />);
    const field = screen.getByPlaceholderText('Project / client name');
    expect((screen.getByRole('button', { name: 'Create project' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  Acme EU ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.getByTestId('first-run-guide').dataset.step).toBe('2'));
    const made = calls.find((c) => c.kind === 'invoke' && c.cmd === 'create_project');
    expect(made && made.kind === 'invoke' && made.args).toEqual({ name: 'Acme EU', color: '#3b82f6' });
    // The next step's action takes the focus; a dialog open when step 3 arrives hands it there.
    const add = screen.getByRole('button', { name: 'Add a VM' });
    await waitFor(() => expect(document.activeElement).toBe(add));
    function Dialog() {
      const [open, setOpen] = useState(true);
      return open ? (
        <ModalDialog title="Add VM" onClose={() => setOpen(false)} returnFocus={() => document.querySelector<HTMLElement>('[data-guide-action]')}>
          <button>Save</button>
        </ModalDialog>
      ) : null;
    }
    wrap(<Dialog />);
    act(() => useApp.setState({ vmsByProject: { 9: [vm(50, proj(9, 'Acme EU'), 'edge-01', 'h')] } }));
    await waitFor(() => expect(screen.getByTestId('first-run-guide').dataset.step).toBe('3'));
    await waitFor(() => expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Connect'));
  });
});
