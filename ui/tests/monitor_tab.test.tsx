import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { deliver, setBackend, type Call } from '../src/core/transport';
import { useApp, type WorkspaceTab } from '../src/core/app_store';
import { MonitorTab } from '../src/screens/monitor/monitor_tab';
import { SecurityPanel, groupChecks } from '../src/screens/monitor/security_panel';
import { sparklinePath } from '../src/screens/monitor/sparkline';
import {
  appendCapped, categoryCounts, categoryLabel, filterPackages, forecastLabel, formatKb, formatRate, formatUptime,
  groupPackages, keptLists, packageWindow, ALL_CATEGORIES, NO_LISTS, UNCATEGORIZED,
} from '../src/screens/monitor/monitor_logic';
import type { MetricSample, SecurityCheck, SecurityScore, Snapshot } from '../src/core/types';

const tr = (k: string) => i18n.t(`monitorView:${k}`);

describe('number formats', () => {
  it.each([[5, '5.0 B/s'], [1536, '1.5 KB/s'], [10 * 1024, '10 KB/s'], [1023, '1023 B/s'], [5 * 1024 ** 4, '5120 GB/s']])(
    'rate %d → %s', (v, want) => expect(formatRate(v)).toBe(want));
  it.each([[2048, '2.0 MB'], [512, '512 KB'], [3 * 1024 ** 3, '3.0 TB']])('size %d KB → %s', (v, want) => expect(formatKb(v)).toBe(want));
  it.each([[90061, '1d 1h'], [3660, '1h 1m'], [59, '0m'], [2 * 86400 + 5 * 3600 + 59, '2d 5h']])(
    'uptime %d → %s', (v, want) => expect(formatUptime(v)).toBe(want));
  it.each([
    [0.4, 'full in ~<1 days', true],
    [1.2, 'full in ~1 day', true],
    [7, 'full in ~7 days', true],
    [30, 'full in ~30 days', false],
  ])('forecast %d days', (days, text, warn) => {
    const f = forecastLabel(days);
    expect([i18n.t('monitorView:disks.fullIn', { count: f.count, value: f.value }), f.warn]).toEqual([text, warn]);
  });
});

describe('installed software', () => {
  const pkgs = [
    { name: 'nginx', version: '1', category: 'httpd' },
    { name: 'zsh', version: '1', category: 'shells' },
    { name: 'bash', version: '1', category: 'shells' },
    { name: 'tool', version: '1', category: 'x-custom_tools' },
    { name: 'Alpha', version: '1', category: null },
    { name: 'aardvark', version: '1' },
  ];
  it.each([
    ['httpd', 'Web Server'], ['SOUND', 'Audio'], ['x-custom_tools', 'X Custom Tools'], ['  odd -- name ', 'Odd Name'], [UNCATEGORIZED, 'Uncategorized'],
  ])('category %j is shown as %s', (c, want) => expect(categoryLabel(c, tr)).toBe(want));

  it('orders the choice by count, ties by text, uncategorized last', () => {
    expect(categoryCounts(pkgs).map((c) => `${c.category}:${c.count}`)).toEqual([
      'shells:2', 'httpd:1', 'x-custom_tools:1', `${UNCATEGORIZED}:2`,
    ]);
  });

  it('groups by shown name with uncategorized last, packages by name, and filters by category and name', () => {
    const g = groupPackages(pkgs, tr);
    expect(g.map((x) => [x.label, x.packages.map((p) => p.name)])).toEqual([
      ['Shells', ['bash', 'zsh']], ['Web Server', ['nginx']], ['X Custom Tools', ['tool']], ['Uncategorized', ['aardvark', 'Alpha']],
    ]);
    expect(filterPackages(pkgs, ALL_CATEGORIES, '  A ').map((p) => p.name)).toEqual(['bash', 'Alpha', 'aardvark']);
    expect(filterPackages(pkgs, 'shells', 'z').map((p) => p.name)).toEqual(['zsh']);
  });
});

describe('drawn packages', () => {
  // Package rows are 26 px, group headers 27, the box 448 px, 12 rows drawn beyond each side.
  it.each([
    ['a short list whole', [2, 2, 2], true, 0, [[0, 2], [0, 2], [0, 2]]],
    ['the top of a long group', [2000], false, 0, [[0, 30]]],
    ['the middle of a long group', [2000], false, 26000, [[988, 1030]]],
    ['groups below the box not at all', [100, 100, 100], false, 0, [[0, 30], [0, 0], [0, 0]]],
    ['the end of one group and the start of the next, headers counted', [100, 100], true, 2627, [[88, 100], [0, 29]]],
    ['groups above the box as wholly skipped', [100, 100, 100], false, 300 * 26 - 448, [[100, 100], [100, 100], [70, 100]]],
    ['a list shorter than the last scroll position from its top', [10], false, 5000, [[0, 10]]],
  ])('%s', (_, sizes, headers, top, want) => expect(packageWindow(sizes, headers, top)).toEqual(want));
});

describe('sparkline and capped lists', () => {
  it.each([
    ['fewer than two values', [5, null], undefined, null],
    ['nulls dropped, given maximum', [0, null, 50, 100], 100, 'M0.00,28.00 L50.00,14.00 L100.00,0.00'],
    ['values over the maximum are clipped', [200, 50], 100, 'M0.00,0.00 L100.00,14.00'],
    ['maximum from the largest value', [1, 2, 4], undefined, 'M0.00,21.00 L50.00,14.00 L100.00,0.00'],
    ['maximum at least 1', [0, 0.5], undefined, 'M0.00,28.00 L100.00,14.00'],
  ])('%s', (_, values, max, want) => expect(sparklinePath(values, max)).toBe(want));

  it('keeps each process and package list until a sample brings it anew', () => {
    const a = { procs: [{ command: 'a', cpuPct: 1, memPct: 1 }], procsMem: [{ command: 'b', cpuPct: 1, memPct: 1 }], packages: [{ name: 'bash', version: '5' }] };
    const full = keptLists(NO_LISTS, a);
    expect(full).toEqual(a);
    // A light poll carries no list (or none at all): everything shown stays, as it was.
    expect(keptLists(full, { procs: [], procsMem: [], packages: [] })).toBe(full);
    expect(keptLists(full, {} as never)).toBe(full);
    const procs = [{ command: 'c', cpuPct: 2, memPct: 2 }];
    const next = keptLists(full, { procs, procsMem: [], packages: [] });
    expect([next.procs, next.procsMem, next.packages]).toEqual([procs, full.procsMem, full.packages]);
    expect(next.packages).toBe(full.packages);
  });

  it('keeps the newest points under the cap', () => {
    const h = Array.from({ length: 800 }, (_, i) => i);
    const once = appendCapped(h, 800, 721);
    expect([once.length, once[0], once[720]]).toEqual([721, 80, 800]);
    const twice = appendCapped(once, 801, 721);
    expect([twice.length, twice[0], twice[720]]).toEqual([721, 81, 801]);
  });
});

const check = (id: string, category: string, status: string, fields: Partial<SecurityCheck> = {}): SecurityCheck => ({
  id, category, status, detail: `${id} detail`, ...fields,
});
const score = (fields: Partial<SecurityScore> = {}): SecurityScore => ({
  vmId: 5, overallPct: 74.6, categories: [{ category: 'access', pct: 95 }, { category: 'network', pct: null }],
  checks: [], evaluated: 12, total: 18, ignored: 0, ...fields,
});

describe('security panel', () => {
  afterEach(cleanup);

  it('orders checks: ignored, fail, warn, unknown, pass; equal ones keep their order; categories in table order', () => {
    const g = groupChecks([
      check('time_sync', 'hardening', 'pass'),
      check('ssh_root_login', 'access', 'pass'),
      check('fail2ban_active', 'access', 'fail'),
      check('sudoers_scope', 'access', 'ignored'),
      check('bruteforce_quiet', 'access', 'unknown'),
      check('ssh_password_auth', 'access', 'warn'),
      check('x', 'access', 'fail'),
      check('y', 'elsewhere', 'fail'),
    ]);
    expect(g.map((x) => [x.category, x.checks.map((c) => c.id)])).toEqual([
      ['access', ['sudoers_scope', 'fail2ban_active', 'x', 'ssh_password_auth', 'bruteforce_quiet', 'ssh_root_login']],
      ['hardening', ['time_sync']],
    ]);
  });

  it('writes 74.6 as 75% in the warning colour, draws the trend from two points, and offers the right actions', () => {
    const calls: unknown[][] = [];
    const s = score({
      ignored: 1,
      checks: [
        check('ssh_root_login', 'access', 'fail'),
        check('sudoers_scope', 'access', 'ignored', { ignoreNote: 'jump host' }),
        check('bruteforce_quiet', 'access', 'unknown'),
      ],
    });
    const point = (pct: number | null) => ({ vmId: 5, ts: '', overallPct: pct, evaluated: 1, total: 1 });
    const { rerender } = render(
      <I18nextProvider i18n={i18n}>
        <SecurityPanel score={s} history={[point(70), point(null)]} onIgnore={(...a) => calls.push(['ignore', ...a])} onUnignore={(id) => calls.push(['unignore', id])} />
      </I18nextProvider>,
    );
    const pct = screen.getByTestId('security-pct');
    expect([pct.textContent, pct.style.color]).toEqual(['75%', 'var(--warn)']);
    expect(screen.getByText('12 of 18 checks evaluated · 1 ignored')).toBeTruthy();
    expect(screen.queryByText('Trend')).toBeNull();
    const cats = screen.getAllByTestId('security-category').map((c) => c.textContent);
    expect(cats).toHaveLength(6);
    expect(cats.slice(0, 2)).toEqual(['Access & authentication95%', 'Network exposure—']);

    const rows = screen.getAllByTestId('security-check');
    expect(rows.map((r) => r.dataset.checkId)).toEqual(['sudoers_scope', 'ssh_root_login', 'bruteforce_quiet']);
    const unknown = rows[2];
    expect(within(unknown).queryByRole('button')).toBeNull();
    expect(unknown.textContent).not.toContain('bruteforce_quiet detail');
    expect(within(rows[0]).getByText('Note: jump host')).toBeTruthy();
    fireEvent.click(within(rows[0]).getByText('Stop ignoring'));

    fireEvent.click(within(rows[1]).getByText('Ignore'));
    const field = screen.getByPlaceholderText('Why ignore this? (optional)');
    fireEvent.change(field, { target: { value: '  known risk  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.queryByPlaceholderText('Why ignore this? (optional)')).toBeNull();
    fireEvent.click(within(rows[1]).getByText('Ignore'));
    fireEvent.keyDown(screen.getByPlaceholderText('Why ignore this? (optional)'), { key: 'Escape' });
    expect(calls).toEqual([['unignore', 'sudoers_scope'], ['ignore', 'ssh_root_login', 'known risk']]);

    rerender(
      <I18nextProvider i18n={i18n}>
        <SecurityPanel score={score({ overallPct: null })} history={[point(70), point(72)]} onIgnore={() => {}} onUnignore={() => {}} />
      </I18nextProvider>,
    );
    expect(screen.getByTestId('security-pct').textContent).toBe('—');
    expect(screen.getByText('Trend')).toBeTruthy();
    expect(screen.getByText(/Not enough data yet/)).toBeTruthy();
  });
  it('keeps the focus on a check\'s action after its editor closes, as the new score redraws and moves it', () => {
    const checks = (status: string) => [check('ssh_root_login', 'access', 'fail'), check('fail2ban_active', 'access', status)];
    const panel = (status: string) => (
      <I18nextProvider i18n={i18n}>
        <SecurityPanel score={score({ checks: checks(status) })} history={[]} onIgnore={() => {}} onUnignore={() => {}} />
        <input aria-label="elsewhere" />
      </I18nextProvider>
    );
    const { rerender } = render(panel('pass'));
    const row = () => screen.getAllByTestId('security-check').find((r) => r.dataset.checkId === 'fail2ban_active')!;
    within(row()).getByText('Ignore').focus();
    fireEvent.click(within(row()).getByText('Ignore'));
    // Enter goes no further: the action it leaves the focus on would take it as a press.
    expect(fireEvent.keyDown(screen.getByPlaceholderText('Why ignore this? (optional)'), { key: 'Enter' })).toBe(false);
    expect(document.activeElement?.textContent).toBe('Ignore');
    expect(row().contains(document.activeElement)).toBe(true);
    // The engine drops the focus of a moved element; the answer's score moves the check first.
    act(() => (document.activeElement as HTMLElement).blur());
    rerender(panel('ignored'));
    expect(screen.getAllByTestId('security-check')[0]).toBe(row());
    expect(document.activeElement?.textContent).toBe('Stop ignoring');
    // Escape in the editor gives it back too; a focus elsewhere ends the hold.
    rerender(panel('pass'));
    fireEvent.click(within(row()).getByText('Ignore'));
    fireEvent.keyDown(screen.getByPlaceholderText('Why ignore this? (optional)'), { key: 'Escape' });
    expect(document.activeElement?.textContent).toBe('Ignore');
    screen.getByLabelText('elsewhere').focus();
    act(() => screen.getByLabelText('elsewhere').blur());
    rerender(panel('warn'));
    expect(document.activeElement).toBe(document.body);
  });
});

describe('monitor tab', () => {
  const initial = useApp.getState();
  let calls: Call[];
  let answers: Record<string, (a: Record<string, unknown>) => unknown>;
  let hold: Record<string, Promise<void>>;
  const tab: WorkspaceTab = { kind: 'monitor', tabId: 't1', vmId: 5, vmName: 'db-01', vmHost: '10.0.0.5', vmPort: 22, sessionId: null, status: 'connected' };
  const sample = (i: number): MetricSample => ({
    vmId: 5, ts: `2026-01-05T10:${String(i % 60).padStart(2, '0')}:00Z`, cpuPct: i % 100, memUsedKb: 2048, memTotalKb: 4096,
    swapUsedKb: null, swapTotalKb: 1024, load1: 0.25, uptimeSecs: 90061, netRxBps: 5, netTxBps: 1536, disks: '[{"mount":"/","usedKb":900,"totalKb":1000,"pct":90}]', diskMaxPct: 90,
  });
  const snap = (vmId: number, cpu: number): Snapshot => ({
    vmId, at: '2026-01-05T11:00:00Z', uptimeSecs: 59, load1: 1, cpuPct: cpu, memUsedKb: 0, memTotalKb: 100, swapUsedKb: null, swapTotalKb: 0,
    netRxBps: null, netTxBps: null, disks: [], procs: [{ command: 'nginx', cpuPct: 1.25, memPct: 3 }], procsMem: [],
    packages: [{ name: 'bash', version: '5', category: 'shells' }, { name: 'tool', version: '1', category: null }],
  });

  beforeEach(() => {
    calls = [];
    hold = {};
    answers = {
      monitor_config: () => null,
      list_credentials: () => [{ id: 7, vm_id: 5, username: 'admin', secret_type: 'password' }],
      monitor_history: () => Array.from({ length: 730 }, (_, i) => sample(i)),
      monitor_latest: () => sample(1),
      monitor_events: () => [
        { id: 2, vmId: 6, vmName: 'other', ts: '', kind: 'drift', severity: 'info', title: 'not ours', detail: null, acknowledged: false },
        { id: 1, vmId: 5, vmName: 'db-01', ts: '', kind: 'drift', severity: 'critical', title: 'ours', detail: null, acknowledged: false },
      ],
      monitor_logins: () => ({ accepted: [{ outcome: 'accepted', user: 'root', ip: '10.0.0.9', method: 'publickey', at: 'Jan 5 10:00' }], failedByIp: [['1.2.3.4', 3]], totalFailed: 3, banned: ['1.2.3.4'] }),
      monitor_disk_forecast: () => [{ mount: '/', growthKbPerDay: 1, daysUntilFull: 0.4 }],
      monitor_security_score: () => score(),
      monitor_security_history: () => [],
      monitor_set_enabled: () => {
        answers.monitor_config = () => ({ vmId: 5, enabled: true, credentialId: 7, intervalSecs: 60 });
        return null;
      },
      monitor_poll_now: () => snap(5, 42),
    };
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind !== 'invoke') return { ok: true, value: null };
        if (c.cmd in hold) await hold[c.cmd];
        const a = answers[c.cmd];
        try {
          return { ok: true, value: a ? a(c.args) : null };
        } catch (e) {
          return { ok: false, error: String(e) };
        }
      },
    });
    useApp.setState({ ...initial }, true);
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
  });

  const show = () => render(<I18nextProvider i18n={i18n}><MonitorTab tab={tab} active /></I18nextProvider>);
  const cards = () => screen.getAllByTestId('monitor-card').map((c) => c.textContent);

  it('loads, starts monitoring with the chosen credential and interval, and follows only its own machine', async () => {
    show();
    await waitFor(() => expect(cards()[0]).toContain('CPU1%load 0.25'));
    expect(screen.getByTestId('monitor-status').textContent).toBe('not monitored');
    expect((screen.getByTestId('monitor-interval') as HTMLSelectElement).value).toBe('60');
    expect(cards()[1]).toContain('Memory50%2.0 MB of 4.0 MB');
    expect(cards()[2]).toContain('Network↓ 5.0 B/s↑ 1.5 KB/s');
    expect(cards()[3]).toContain('Uptime1d 1hswap 0.0 KB / 1.0 MB');
    expect(screen.getByTestId('disk-forecast').textContent).toBe('full in ~<1 days');
    expect(screen.getByTestId('monitor-events').textContent).toContain('CRITICAL ours');
    expect(screen.getByTestId('monitor-events').textContent).not.toContain('not ours');
    expect(screen.getByTestId('monitor-logins').textContent).toContain('3 failed from 1 address');
    expect(screen.getByTestId('monitor-logins').textContent).toContain('fail2ban is blocking 1 address.');
    expect(screen.getByText('root').className).toBe('z-mon-root');

    // Before monitoring has a credential a check could only fail: it waits, saying why.
    const waiting = screen.getByText('Check now') as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    fireEvent.mouseEnter(waiting.parentElement!);
    expect((await screen.findByRole('tooltip')).textContent).toBe('Start monitoring first: a check logs in with its credential');

    fireEvent.change(screen.getByTestId('monitor-interval'), { target: { value: '30' } });
    fireEvent.click(screen.getByText('Start monitoring'));
    await waitFor(() => expect(screen.getByTestId('monitor-status').textContent).toBe('polling every 60s'));
    expect(screen.queryByTestId('monitor-setup')).toBeNull();
    const set = calls.find((c) => c.kind === 'invoke' && c.cmd === 'monitor_set_enabled');
    expect(set && set.kind === 'invoke' && set.args).toEqual({ vmId: 5, enabled: true, credentialId: 7, intervalSecs: 30 });

    // Another machine's sample changes nothing; ours replaces the figures and refreshes the logins.
    const loginsBefore = calls.filter((c) => c.kind === 'invoke' && c.cmd === 'monitor_logins').length;
    act(() => deliver('monitor-sample', { snapshot: snap(6, 77) }));
    act(() => deliver('monitor-event', { id: 9, vmId: 6, title: 'elsewhere', severity: 'info', ts: '', detail: null }));
    expect(cards()[0]).toContain('CPU1%');
    act(() => deliver('monitor-sample', { snapshot: snap(5, 88) }));
    await waitFor(() => expect(cards()[0]).toContain('CPU88%'));
    expect(cards()[1]).toContain('Memory—');
    expect(cards()[3]).toContain('Uptime0mno swap');
    expect(calls.filter((c) => c.kind === 'invoke' && c.cmd === 'monitor_logins').length).toBe(loginsBefore + 1);
    expect(screen.getByTestId('monitor-events').textContent).not.toContain('elsewhere');
    expect(screen.getByText('Top processes').parentElement!.textContent).toContain('nginx1.3% cpu3.0% mem');
    const groups = screen.getAllByTestId('software-group').map((g) => g.textContent);
    expect(groups).toEqual(['Shells (1)', 'Uncategorized (1)']);

    fireEvent.click(screen.getByText('Check now'));
    await waitFor(() => expect(cards()[0]).toContain('CPU42%'));
  });

  it('keeps the lists it showed through light polls, a reload and a poll without them; a sample with lists replaces them', async () => {
    answers.monitor_config = () => ({ vmId: 5, enabled: true, credentialId: 7, intervalSecs: 60 });
    show();
    await waitFor(() => expect(cards()[0]).toContain('CPU1%'));
    const topCpu = () => screen.getByText('Top processes').parentElement!.textContent;
    const software = () => screen.getByTestId('monitor-software').textContent;
    act(() => deliver('monitor-sample', { snapshot: snap(5, 20) }));
    await waitFor(() => expect(topCpu()).toContain('nginx'));
    const light = { ...snap(5, 30), procs: [], procsMem: [], packages: [] };
    act(() => deliver('monitor-sample', { snapshot: light }));
    await waitFor(() => expect(cards()[0]).toContain('CPU30%'));
    expect(topCpu()).toContain('nginx1.3% cpu');
    expect(software()).toContain('Installed software (2)');
    // Stopping reloads from the store, whose samples carry no lists.
    answers.monitor_set_enabled = () => {
      answers.monitor_config = () => ({ vmId: 5, enabled: false, credentialId: 7, intervalSecs: 60 });
      return null;
    };
    fireEvent.click(screen.getByText('Stop monitoring'));
    await waitFor(() => expect(screen.getByTestId('monitor-status').textContent).toBe('not monitored'));
    expect(topCpu()).toContain('nginx');
    answers.monitor_poll_now = () => ({ ...snap(5, 40), procs: [{ command: 'postgres', cpuPct: 9, memPct: 1 }], packages: [] });
    fireEvent.click(screen.getByText('Check now'));
    await waitFor(() => expect(topCpu()).toContain('postgres'));
    expect(topCpu()).not.toContain('nginx');
    expect(software()).toContain('Installed software (2)');
  });

  it('draws a few rows of thousands of packages, follows the scroll, and finds a filtered one', async () => {
    show();
    await waitFor(() => expect(cards()[0]).toContain('CPU1%'));
    const packages = Array.from({ length: 3000 }, (_, i) => ({ name: `pkg-${String(i).padStart(4, '0')}`, version: '1', category: 'libs' }));
    act(() => deliver('monitor-sample', { snapshot: { ...snap(5, 10), packages } }));
    const box = await waitFor(() => screen.getByTestId('monitor-software').querySelector<HTMLElement>('.z-mon-pkgs')!);
    const names = () => Array.from(box.querySelectorAll('tbody tr:not(.z-mon-gap) td:first-child'), (td) => td.textContent);
    expect(names()[0]).toBe('pkg-0000');
    expect(names().length).toBeLessThan(60);
    box.scrollTop = 26 * 2000;
    fireEvent.scroll(box);
    await waitFor(() => expect(names()).toContain('pkg-2000'));
    expect(names()).not.toContain('pkg-0000');
    fireEvent.change(screen.getByRole('textbox', { name: 'Filter installed software' }), { target: { value: 'pkg-2999' } });
    await waitFor(() => expect(names()).toEqual(['pkg-2999']));
  });

  it('hands the focus from Start monitoring to its replacement Stop monitoring', async () => {
    let release = () => {};
    hold.monitor_set_enabled = new Promise<void>((r) => (release = r));
    show();
    const start = (await screen.findByText('Start monitoring')) as HTMLButtonElement;
    await waitFor(() => expect(start.disabled).toBe(false));
    start.focus();
    fireEvent.click(start);
    // Disabled while it works, yet not outright: the engine would drop its focus.
    await waitFor(() => expect(start.getAttribute('aria-disabled')).toBe('true'));
    expect(start.disabled).toBe(false);
    expect(document.activeElement).toBe(start);
    await act(async () => release());
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Stop monitoring'));
  });

  it('keeps a score pushed during the load over the load\'s older one', async () => {
    let release!: () => void;
    hold.monitor_security_history = new Promise((r) => (release = r));
    show();
    await waitFor(() => expect(calls.some((c) => c.kind === 'invoke' && c.cmd === 'monitor_security_history')).toBe(true));
    await act(async () => {
      deliver('security-sample', score({ overallPct: 95 }));
      await Promise.resolve();
    });
    await act(async () => {
      release();
      await Promise.resolve();
    });
    await waitFor(() => expect(cards()[0]).toContain('CPU1%'));
    expect(screen.getByTestId('security-pct').textContent).toBe('95%');
  });

  it('shows a failed load or poll in its box and disables the actions without a credential', async () => {
    answers.list_credentials = () => [];
    answers.monitor_poll_now = () => {
      throw 'no credential is configured for monitoring this VM';
    };
    show();
    await screen.findByText(/Add a credential for this VM first/);
    expect((screen.getByText('Check now') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('Start monitoring') as HTMLButtonElement).disabled).toBe(true);

    cleanup();
    answers.monitor_logins = () => {
      throw 'the vault must be unlocked before monitoring can run';
    };
    show();
    expect((await screen.findByRole('alert')).textContent).toBe('the vault must be unlocked before monitoring can run');
    expect(screen.getByTestId('monitor-status').textContent).toBe('not monitored');
  });
});
