import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { deliver, setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { Dashboard } from '../src/screens/dashboard/dashboard';
import { AlertCenter } from '../src/screens/dashboard/alert_center';
import { backupItem, cardFigures, eventKindKey, groupByProject, mergeLatest } from '../src/screens/dashboard/dashboard_logic';
import { parseDisks, storedFigures } from '../src/core/samples';
import type { MetricSample, Project, VmEvent, VmWithProject } from '../src/core/types';
import { isOverlayOpen } from '../src/widgets/overlay';

const proj = (id: number, name: string): Project => ({ id, name, color: '#3b82f6', created_at: '' });
const vm = (id: number, p: Project, name: string): VmWithProject => ({
  id, project_id: p.id, name, host: `10.0.0.${id}`, port: 22, protocol: 'ssh', tags: [], last_connected_at: null, project: p,
});
const sample = (vmId: number, fields: Partial<MetricSample> = {}): MetricSample => ({
  vmId, ts: '2026-01-05T10:00:00Z', cpuPct: 12.4, memUsedKb: 512, memTotalKb: 1024, swapUsedKb: null, swapTotalKb: null,
  load1: 0.5, uptimeSecs: 100, netRxBps: null, netTxBps: null, disks: '[{"mount":"/","usedKb":1,"totalKb":2,"pct":50}]', diskMaxPct: 50,
  ...fields,
});

describe('dashboard figures', () => {
  it.each([
    ['a list', '[{"mount":"/","usedKb":1,"totalKb":2,"pct":50}]', 1],
    ['empty text', '', 0],
    ['not JSON', '{oops', 0],
    ['JSON that is not a list', '{"mount":"/"}', 0],
  ])('disks text: %s', (_, text, n) => expect(parseDisks(text)).toHaveLength(n));

  it.each([
    ['all present', {}, { cpu: '12%', mem: '50%', disk: '50%', load: '0.50' }],
    ['memory total 0', { memTotalKb: 0 }, { cpu: '12%', mem: '—', disk: '50%', load: '0.50' }],
    ['broken disks text, missing figures', { disks: 'nope', cpuPct: null, load1: null }, { cpu: '—', mem: '50%', disk: '—', load: '—' }],
    ['highest disk wins', { disks: '[{"mount":"/","pct":40},{"mount":"/var","pct":91.6}]' }, { cpu: '12%', mem: '50%', disk: '92%', load: '0.50' }],
  ])('%s', (_, fields, want) => {
    const c = cardFigures(storedFigures(sample(1, fields as Partial<MetricSample>)));
    expect({ cpu: c.cpu.text, mem: c.mem.text, disk: c.disk.text, load: c.load.text }).toEqual(want);
  });

  it('takes usage colours from the unrounded figure', () => {
    const c = cardFigures(storedFigures(sample(1, { cpuPct: 89.6 })));
    expect([c.cpu.text, c.cpu.role]).toEqual(['90%', 'warn']);
  });

  it('keeps only monitored machines from the latest samples and leaves others as they were', () => {
    const before = { 3: storedFigures(sample(3, { cpuPct: 1 })) };
    const next = mergeLatest(before, [sample(1), sample(2)], [1, 3]);
    expect(Object.keys(next).sort()).toEqual(['1', '3']);
    expect(next[3].cpuPct).toBe(1);
  });

  it('groups by the store order, machines by name, dropping empty projects', () => {
    const a = proj(1, 'B-first');
    const b = proj(2, 'A-empty');
    const c = proj(3, 'C');
    const g = groupByProject([a, b, c], [vm(5, c, 'x'), vm(2, a, 'zeta'), vm(3, a, 'alpha')]);
    expect(g.map((x) => [x.project.name, x.vms.map((v) => v.name)])).toEqual([['B-first', ['alpha', 'zeta']], ['C', ['x']]]);
  });
});

describe('head bar backups', () => {
  const text = (o: Parameters<typeof backupItem>[0]) => {
    const item = backupItem(o);
    if (!item) return null;
    const key = item.kind === 'failing' ? 'backupJobsFailing' : 'backupJobsHealthy';
    return [i18n.t(`dashboard:dashboardView.${key}`, { count: item.count }), i18n.t('dashboard:dashboardView.failedBackupRuns', { count: item.failures })];
  };
  it.each([
    ['no overview', null, null],
    ['no jobs', { totalTargets: 2, totalJobs: 0, failingJobs: 0, failuresLast24h: 0 }, null],
    ['3 jobs, 1 failing', { totalTargets: 2, totalJobs: 3, failingJobs: 1, failuresLast24h: 4 }, ['1 backup job failing', '4 failed backup runs in the last 24h']],
    ['3 healthy jobs', { totalTargets: 2, totalJobs: 3, failingJobs: 0, failuresLast24h: 1 }, ['3 backup jobs healthy', '1 failed backup run in the last 24h']],
  ])('%s', (_, o, want) => expect(text(o)).toEqual(want));

  it('shows an unknown event kind as its own text', () => {
    expect(eventKindKey('drift')).toBe('alertCenter.kind.drift');
    expect(eventKindKey('quota')).toBeNull();
  });
});

describe('dashboard view', () => {
  const initial = useApp.getState();
  let calls: Call[] = [];
  let answers: Record<string, (a: Record<string, unknown>) => unknown>;
  const acme = proj(1, 'Acme');

  beforeEach(() => {
    calls = [];
    answers = {
      list_vms: (a) => (a.projectId === 1 ? [vm(1, acme, 'db-01'), vm(2, acme, 'web-01'), vm(3, acme, 'cache-01')] : []),
      monitor_overview: () => ({ active: 2, enabledVmIds: [1, 3], unacknowledgedEvents: 2, retentionDays: 30 }),
      monitor_latest_all: () => [sample(1, { memTotalKb: 0 }), sample(2)],
      monitor_security_score_all: () => [{ vmId: 1, overallPct: 74.6, categories: [], checks: [], evaluated: 10, total: 18, ignored: 0 }],
      dbops_backup_overview: () => ({ totalTargets: 2, totalJobs: 3, failingJobs: 1, failuresLast24h: 4 }),
    };
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind !== 'invoke') return { ok: true, value: null };
        const a = answers[c.cmd];
        try {
          return { ok: true, value: a ? a(c.args) : null };
        } catch (e) {
          return { ok: false, error: String(e) };
        }
      },
    });
    useApp.setState({ ...initial, vaultStatus: 'unlocked', projects: [acme, proj(2, 'Empty')], tabs: [], allVms: [], allVmsFetchedAt: 0, alertCount: 5 }, true);
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
  });

  const card = (name: string) => screen.getAllByTestId('dash-card').find((c) => c.textContent?.includes(name))!;

  it('shows counts, figures of monitored machines only, and follows pushed samples', async () => {
    let closed = 0;
    render(<I18nextProvider i18n={i18n}><Dashboard onClose={() => closed++} /></I18nextProvider>);
    await waitFor(() => expect(within(card('db-01')).getByTestId('dash-figures').textContent).toContain('Mem—'));
    expect(screen.getByTestId('dashboard').textContent).toContain('2 projects');
    expect(screen.getByText('3 VMs')).toBeTruthy();
    expect(screen.getByText('2 monitored')).toBeTruthy();
    expect(screen.getByText(/2 unacknowledged alerts/)).toBeTruthy();
    // Not monitored, although the latest samples hold one for it.
    expect(within(card('web-01')).getByText('Not monitored')).toBeTruthy();
    expect(within(card('cache-01')).getByText('No data yet.')).toBeTruthy();
    await waitFor(() => expect(within(card('db-01')).getByTestId('dash-security').textContent).toBe('75%'));
    expect(within(card('db-01')).getByTestId('dash-security').style.color).toBe('var(--warn)');
    const backups = await screen.findByTestId('dash-backups');
    expect([backups.textContent?.trim(), backups.className]).toEqual(['1 backup job failing', 'z-dash-danger']);
    // One group: the empty project is counted but not drawn.
    expect(screen.getAllByTestId('dash-group')).toHaveLength(1);

    act(() => deliver('monitor-sample', { snapshot: { vmId: 3, at: 'now', cpuPct: 95, memUsedKb: 1, memTotalKb: 4, load1: 2, disks: [] } }));
    await waitFor(() => expect(within(card('cache-01')).getByTestId('dash-figures').textContent).toContain('CPU95%'));

    fireEvent.click(within(card('cache-01')).getByLabelText('Health & security'));
    expect(useApp.getState().tabs.map((t) => [t.kind, t.vmId])).toEqual([['monitor', 3]]);
    expect(closed).toBe(1);
  });

  it('says so when no project holds a machine, and reports a failed overview with a toast', async () => {
    answers.list_vms = () => [];
    answers.monitor_overview = () => {
      throw 'the store is busy';
    };
    render(<I18nextProvider i18n={i18n}><Dashboard onClose={() => {}} /></I18nextProvider>);
    await screen.findByText('No VMs yet.');
    const { ToastQueue } = await import('../src/core/toasts');
    await waitFor(() => expect(ToastQueue.toasts.map((t) => t.message)).toContain('the store is busy'));
  });
});

describe('alert centre', () => {
  const initial = useApp.getState();
  let calls: Call[] = [];
  let events: VmEvent[];
  const ev = (id: number, fields: Partial<VmEvent> = {}): VmEvent => ({
    id, vmId: 1, vmName: 'db-01', ts: '2026-01-05T10:00:00Z', kind: 'threshold', severity: 'warning', title: `event ${id}`,
    detail: null, acknowledged: false, ...fields,
  });

  beforeEach(() => {
    calls = [];
    events = [ev(2, { kind: 'quota', severity: 'critical', detail: 'line one\nline two' }), ev(1)];
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind !== 'invoke') return { ok: true, value: null };
        if (c.cmd === 'monitor_events') return { ok: true, value: c.args.unacknowledgedOnly ? events.filter((e) => !e.acknowledged) : events };
        if (c.cmd === 'monitor_acknowledge') {
          events = events.map((e) => (c.args.id === null || e.id === c.args.id ? { ...e, acknowledged: true } : e));
          return { ok: true, value: events.filter((e) => !e.acknowledged).length };
        }
        return { ok: false, error: 'unexpected' };
      },
    });
    useApp.setState({ ...initial, alertCount: 7 }, true);
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
  });

  const invoked = () => calls.filter((c) => c.kind === 'invoke').map((c) => c.kind === 'invoke' && [c.cmd, c.args]);

  it('lists with the limit, acknowledges one, then all, and hands the answered count to the badge', async () => {
    render(<I18nextProvider i18n={i18n}><AlertCenter onClose={() => {}} /></I18nextProvider>);
    const rows = await screen.findAllByTestId('alert-event');
    expect(rows).toHaveLength(2);
    expect(rows[0].className).toContain('z-alert-danger');
    expect(rows[0].textContent).toContain('db-01 · quota · ');
    expect(rows[1].textContent).toContain('db-01 · threshold · ');
    expect(invoked()[0]).toEqual(['monitor_events', { limit: 200, unacknowledgedOnly: true }]);

    fireEvent.click(within(rows[1]).getByText('Acknowledge'));
    await waitFor(() => expect(useApp.getState().alertCount).toBe(1));
    await waitFor(() => expect(screen.getAllByTestId('alert-event')).toHaveLength(1));

    fireEvent.click(screen.getByText('Acknowledge all'));
    await screen.findByText('Nothing outstanding.');
    expect(useApp.getState().alertCount).toBe(0);

    // Nothing outstanding: still asks, still sets the answered count.
    useApp.setState({ alertCount: 3 });
    fireEvent.click(screen.getByText('Acknowledge all'));
    await waitFor(() => expect(useApp.getState().alertCount).toBe(0));
    expect(invoked().filter((c) => c && c[0] === 'monitor_acknowledge').map((c) => c && c[1])).toEqual([{ id: 1 }, { id: null }, { id: null }]);

    fireEvent.click(screen.getByLabelText('Unacknowledged only'));
    await waitFor(() => expect(screen.getAllByTestId('alert-event')).toHaveLength(2));
  });

  it('takes the focus when it opens, keeps Escape to the page, and gives the focus back on closing', async () => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>alerts</button>
          {open && <AlertCenter onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<I18nextProvider i18n={i18n}><Host /></I18nextProvider>);
    const opener = screen.getByText('alerts');
    opener.focus();
    fireEvent.click(opener);
    const panel = screen.getByTestId('alert-center');
    expect(panel.contains(document.activeElement)).toBe(true);
    expect(isOverlayOpen()).toBe(false);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.getByTestId('alert-center')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Close'));
    expect(document.activeElement).toBe(opener);
    await screen.findByText('alerts');
  });

  it('shows a failure in its box and keeps the badge', async () => {
    events = [];
    render(<I18nextProvider i18n={i18n}><AlertCenter onClose={() => {}} /></I18nextProvider>);
    fireEvent.click(screen.getByLabelText('Unacknowledged only'));
    await screen.findByText(/No events recorded yet/);
    setBackend({ send: async () => ({ ok: false, error: 'the vault is locked' }) });
    fireEvent.click(screen.getByText('Acknowledge all'));
    expect((await screen.findByRole('alert')).textContent).toBe('the vault is locked');
    expect(useApp.getState().alertCount).toBe(7);
  });
});

describe('sidebar controls of the monitoring screens', () => {
  const initial = useApp.getState();
  beforeEach(() => {
    setBackend({ send: async (c: Call) => ({ ok: true, value: c.kind === 'invoke' && c.cmd === 'monitor_events' ? [] : c.kind === 'invoke' && c.cmd === 'list_vms' ? [vm(9, proj(1, 'Acme'), 'db-01')] : null }) });
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
  });

  it('toggles the dashboard, opens the alerts with the badge, and offers the report and the monitor tab', async () => {
    const { Sidebar } = await import('../src/screens/sidebar/sidebar');
    useApp.setState({ ...initial, vaultStatus: 'unlocked', projects: [], alertCount: 120, dashboardOpen: false }, true);
    const view = render(<I18nextProvider i18n={i18n}><Sidebar onAddVm={() => {}} /></I18nextProvider>);
    expect(screen.getByTestId('alert-badge').textContent).toBe('99+');
    expect((screen.getByText('Monthly report') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Dashboard'));
    expect(useApp.getState().dashboardOpen).toBe(true);
    fireEvent.click(screen.getByLabelText('Dashboard'));
    expect(useApp.getState().dashboardOpen).toBe(false);
    fireEvent.click(screen.getByLabelText('Alerts'));
    await screen.findByText('Nothing outstanding.');

    view.unmount();
    useApp.setState({ projects: [proj(1, 'Acme')], expandedProjects: [1], vmsByProject: { 1: [vm(9, proj(1, 'Acme'), 'db-01')] } });
    render(<I18nextProvider i18n={i18n}><Sidebar onAddVm={() => {}} /></I18nextProvider>);
    expect((screen.getByText('Monthly report') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(await screen.findByLabelText('Health & security'));
    expect(useApp.getState().tabs.map((t) => [t.kind, t.vmId])).toEqual([['monitor', 9]]);
  });
});
