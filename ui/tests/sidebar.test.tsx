import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { useSettings } from '../src/core/settings';
import { useConfirmStore } from '../src/widgets/confirm';
import { ContextMenu } from '../src/widgets/context_menu';
import { Sidebar } from '../src/screens/sidebar/sidebar';
import { badgeText, draggedWidth, groupMatches, nextTheme, shownWidth, widthBound } from '../src/screens/sidebar/sidebar_logic';
import { vmAddressLine } from '../src/screens/sidebar/vm_row';
import type { Project, VmWithProject } from '../src/core/types';

const proj = (id: number, name: string): Project => ({ id, name, color: '#3b82f6', created_at: '' });
const vm = (id: number, p: Project, name: string, host: string, tags: string[] = []): VmWithProject => ({
  id, project_id: p.id, name, host, port: 22, protocol: 'ssh', tags, last_connected_at: null, project: p,
});

describe('sidebar width', () => {
  it.each([
    // stored, window, shown
    [288, 400, 220], [100, 400, 220], [288, 1280, 288], [100, 1280, 220], [900, 1280, 640], [900, 2000, 640], [500, 900, 450],
  ])('stored %i in a %i px window shows %i', (stored, win, want) => expect(shownWidth(stored, win)).toBe(want));

  it.each([
    [2000, 640], [1000, 500], [300, 220],
  ])('a %i px window bounds the width at %i', (win, want) => expect(widthBound(win)).toBe(want));

  it.each([
    // start, movement, window, dragged
    [300, 1000, 2000, 640], [300, -500, 2000, 220], [300, 50, 2000, 350], [300, 200, 800, 400],
  ])('dragging from %i by %i in a %i px window gives %i', (start, dx, win, want) => expect(draggedWidth(start, dx, win)).toBe(want));
});

describe('toolbar rules', () => {
  it.each([['system', 'light'], ['light', 'dark'], ['dark', 'system'], ['sepia', 'system']])('theme %s → %s', (from, to) =>
    expect(nextTheme(from)).toBe(to));
  it.each([[1, '1'], [99, '99'], [100, '99+']])('badge for %i reads %s', (n, want) => expect(badgeText(n)).toBe(want));
});

describe('filter grouping', () => {
  const acme = proj(1, 'Acme');
  const web = proj(2, 'Webshop');
  const empty = proj(3, 'prod-archive');
  const all = [
    vm(10, acme, 'db-01', '10.0.0.1', ['prod', 'mysql']),
    vm(11, acme, 'lb-01', '10.0.0.2'),
    vm(20, web, 'front-01', '10.1.0.1', ['prod']),
    vm(21, web, 'front-02', '10.1.0.2', ['staging']),
  ];
  const names = (filter: string) =>
    Object.fromEntries([...groupMatches(filter, all)].map(([pid, vms]) => [pid, vms.map((v) => v.name)]));

  it.each([
    ['a tag-only match keeps the order of the list', 'prod', { 1: ['db-01'], 2: ['front-01'] }],
    ['a project name matches through its machines', 'webshop', { 2: ['front-01', 'front-02'] }],
    ['every term must match somewhere', 'front staging', { 2: ['front-02'] }],
    ['host', '10.0.0.2', { 1: ['lb-01'] }],
    ['nothing', 'zzz', {}],
  ])('%s', (_, filter, want) => expect(names(filter)).toEqual(want));

  it('never lists a project without machines, even when its name matches', () => {
    expect(groupMatches('archive', [...all]).has(empty.id)).toBe(false);
  });

  it('shows host:port and the tags', () => {
    expect(vmAddressLine({ host: 'h', port: 2222, tags: [] })).toBe('h:2222');
    expect(vmAddressLine({ host: 'h', port: 22, tags: ['a', 'b'] })).toBe('h:22 · a, b');
  });
});

describe('sidebar view', () => {
  let calls: Call[] = [];
  const initial = useApp.getState();
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

  beforeEach(() => {
    calls = [];
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind === 'shell') return c.op === 'app.version' ? { ok: true, value: '1.2.3' } : { ok: true, value: null };
        const a = answers[c.cmd];
        return { ok: true, value: a ? a(c.args) : null };
      },
    });
    useApp.setState({ ...initial, vaultStatus: 'unlocked', projects: [proj(1, 'Acme'), proj(2, 'Empty')], tabs: [], vmsByProject: {}, expandedProjects: [], allVms: [], allVmsFetchedAt: 0 }, true);
    useSettings.getState().reset();
    answers.list_vms = (args) => (args.projectId === 1 ? [vm(10, proj(1, 'Acme'), 'db-01', '10.0.0.1')] : []);
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
    useConfirmStore.setState({ pending: null });
    vi.useRealTimers();
  });

  const show = () => render(<I18nextProvider i18n={i18n}><Sidebar onAddVm={() => {}} /></I18nextProvider>);
  const commands = () => calls.filter((c) => c.kind === 'invoke').map((c) => (c as { cmd: string }).cmd);
  const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });

  it('shows the version line and fetches nothing for a filter typed and erased within 150 ms', async () => {
    vi.useFakeTimers();
    show();
    await flush();
    expect(screen.getByText('Zorva Manager v1.2.3')).toBeTruthy();
    const box = screen.getByLabelText('Filter projects and VMs');
    fireEvent.change(box, { target: { value: 'db' } });
    await act(async () => { vi.advanceTimersByTime(100); });
    fireEvent.change(box, { target: { value: '' } });
    await act(async () => { vi.advanceTimersByTime(500); });
    fireEvent.change(box, { target: { value: '   ' } });
    await act(async () => { vi.advanceTimersByTime(500); });
    expect(commands()).toEqual([]);
    fireEvent.change(box, { target: { value: 'db' } });
    await act(async () => { vi.advanceTimersByTime(200); });
    await flush();
    expect(commands()).toEqual(['list_vms', 'list_vms']);
  });

  it.each([
    ['a project never expanded is loaded first and named with its count', 'Acme', 'Delete "Acme" and its 1 VM, including every stored credential? This cannot be undone.'],
    ['a project without machines gets the "all of its VMs" wording', 'Empty', 'Delete "Empty" and all of its VMs, including every stored credential? This cannot be undone.'],
  ])('delete question: %s', async (_, name, message) => {
    show();
    const row = screen.getAllByTestId('project').find((p) => p.textContent?.includes(name))!;
    fireEvent.click(row.querySelector('[aria-label="Delete project"]')!);
    await waitFor(() => expect(useConfirmStore.getState().pending?.options.message).toBe(message));
    expect(commands()).toEqual(['list_vms']);
    act(() => useConfirmStore.getState().settle('cancel'));
    await flush();
    expect(commands()).toEqual(['list_vms']);
  });

  it('opens a machine row’s More actions with the Menu key and Shift+F10', async () => {
    useApp.setState({ expandedProjects: [1], vmsByProject: { 1: [vm(10, proj(1, 'Acme'), 'db-01', '10.0.0.1')] } });
    show();
    const row = await screen.findByTestId('vm-row');
    for (const k of [{ key: 'ContextMenu' }, { key: 'F10', shiftKey: true }]) {
      expect(fireEvent.keyDown(row, k)).toBe(false);
      expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Edit VM', 'Manage credentials', 'Delete VM']);
      fireEvent.keyDown(window, { key: 'Escape' });
      await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    }
  });

  it('locks at once with no tab open', async () => {
    show();
    fireEvent.click(screen.getByLabelText('Lock vault'));
    await waitFor(() => expect(commands()).toEqual(['vault_lock']));
    expect(useConfirmStore.getState().pending).toBeNull();
  });
});

describe('context menu', () => {
  afterEach(cleanup);
  it('runs an item other than the focused first one', () => {
    const picked: string[] = [];
    function Host() {
      const [open, setOpen] = useState(true);
      return open ? (
        <ContextMenu x={0} y={0} onClose={() => setOpen(false)} items={[
          { label: 'one', onClick: () => picked.push('one') },
          { label: 'two', onClick: () => picked.push('two') },
        ]} />
      ) : null;
    }
    render(<Host />);
    const [first, second] = screen.getAllByRole('menuitem');
    expect(document.activeElement).toBe(first);
    // Pressing the second item blurs the first before the click arrives.
    fireEvent.blur(first);
    fireEvent.click(second);
    expect(picked).toEqual(['two']);
  });
});
