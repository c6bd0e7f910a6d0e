import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import type { FileEntry } from '../src/core/types';
import { FilePane, ROW_HEIGHT, type FilePaneProps } from '../src/screens/files/file_pane';
import { clickSelection } from '../src/screens/files/sftp_view';

afterEach(cleanup);

const entry = (name: string, f: Partial<FileEntry> = {}): FileEntry => ({
  name, path: `/d/${name}`, isDir: false, isSymlink: false, size: 1, modified: null, permissions: null, rwx: null, ...f,
});
const FIVE = ['a', 'b', 'c', 'd', 'e'].map((n) => entry(n));

/** A pane with its selection kept as the view keeps it. */
function Harness(props: Partial<FilePaneProps> & { initial?: string[] }) {
  const [sel, setSel] = useState<ReadonlySet<string>>(new Set(props.initial ?? []));
  const [path, setPath] = useState(props.path ?? '/d');
  return (
    <I18nextProvider i18n={i18n}>
      <FilePane
        title="Pane"
        error={null}
        entries={FIVE}
        onOpen={() => {}}
        onUp={() => {}}
        canGoUp
        onRefresh={() => {}}
        onNewFolder={() => {}}
        {...props}
        path={path}
        onNavigate={(p) => {
          props.onNavigate?.(p);
          setPath(p);
        }}
        selected={sel}
        onSelect={(p, add) => setSel((s) => clickSelection(s, p, add))}
        onSelectRange={(paths) => setSel(new Set(paths))}
      />
    </I18nextProvider>
  );
}

const list = () => screen.getByTestId('file-list');
const key = (k: string, o: Record<string, unknown> = {}) => fireEvent.keyDown(list(), { key: k, ...o });
const selected = () => screen.queryAllByTestId('file-row').filter((r) => r.getAttribute('aria-selected') === 'true').map((r) => r.dataset.name);
const focused = () => screen.queryAllByTestId('file-row').find((r) => r.classList.contains('z-fp-focus'))?.dataset.name;

describe('file pane keys', () => {
  it('moves only the focus with plain arrows and selects a range with Shift', () => {
    render(<Harness />);
    key('ArrowDown');
    key('ArrowDown');
    expect([focused(), selected()]).toEqual(['b', []]);
    key('ArrowUp');
    key('ArrowUp');
    expect(focused()).toBe('a');
    key('ArrowDown', { shiftKey: true });
    key('ArrowDown', { shiftKey: true });
    expect(selected()).toEqual(['b', 'c']);
    key('ArrowUp');
    key('ArrowUp');
    key('ArrowUp');
    expect(focused()).toBe('a');
  });

  it('ticks with Insert and steps down, inverts with *, selects all with Ctrl+A and by a mask', () => {
    render(<Harness />);
    key('Insert');
    key('Insert');
    expect([selected(), focused()]).toEqual([['a', 'b'], 'c']);
    key('*');
    expect(selected()).toEqual(['c', 'd', 'e']);
    key('a', { ctrlKey: true });
    expect(selected()).toHaveLength(5);
    key('+');
    const mask = screen.getByPlaceholderText('*.log');
    fireEvent.change(mask, { target: { value: 'D' } });
    fireEvent.keyDown(mask, { key: 'Enter' });
    expect(selected()).toEqual(['d']);
  });

  it('takes the keys the browser would act on and routes the rest to the callbacks', () => {
    const cb = { onRefresh: vi.fn(), onTransfer: vi.fn(), onUp: vi.fn(), onNewFolder: vi.fn(), onRename: vi.fn(), onDelete: vi.fn(), onOpen: vi.fn() };
    render(<Harness {...cb} />);
    for (const [k, o] of [['F5', {}], ['r', { ctrlKey: true }], ['Backspace', {}], ['ArrowLeft', { altKey: true }], ['F7', {}]] as const) {
      expect(fireEvent.keyDown(list(), { key: k, ...o }), k).toBe(false); // default prevented
    }
    key('ArrowDown');
    key('F2');
    key('Delete');
    key('Enter');
    expect(cb.onRefresh).toHaveBeenCalledTimes(1);
    expect(cb.onTransfer).toHaveBeenCalledTimes(1);
    expect(cb.onUp).toHaveBeenCalledTimes(1);
    expect(cb.onNewFolder).toHaveBeenCalledTimes(1);
    for (const f of [cb.onRename, cb.onDelete, cb.onOpen]) expect(f.mock.calls[0][0].name).toBe('a');
  });

  it('opens the focused row’s own menu with the Menu key and Shift+F10, selecting that row', () => {
    const onRowContextMenu = vi.fn();
    render(<Harness onRowContextMenu={onRowContextMenu} initial={['/d/a']} />);
    expect(fireEvent.keyDown(list(), { key: 'ContextMenu' })).toBe(false); // no row focused: still taken
    expect(onRowContextMenu).not.toHaveBeenCalled();
    key('ArrowDown');
    key('ArrowDown');
    expect(fireEvent.keyDown(list(), { key: 'ContextMenu' })).toBe(false);
    expect(fireEvent.keyDown(list(), { key: 'F10', shiftKey: true })).toBe(false);
    expect(onRowContextMenu.mock.calls.map((c) => c[0].name)).toEqual(['b', 'b']);
    expect(selected()).toEqual(['b']);
  });

  it('moves from the filter into the filtered rows with Down', () => {
    render(<Harness entries={[...FIVE, entry('ab')]} />);
    const filter = screen.getByRole('textbox', { name: /filter/i });
    fireEvent.change(filter, { target: { value: 'b' } });
    expect(fireEvent.keyDown(filter, { key: 'ArrowDown' })).toBe(false);
    expect([document.activeElement, focused()]).toEqual([list(), 'ab']);
    key('ArrowDown');
    expect(focused()).toBe('b');
    // A focused row the filter kept is where Down lands.
    filter.focus();
    fireEvent.keyDown(filter, { key: 'ArrowDown' });
    expect(focused()).toBe('b');
    fireEvent.change(filter, { target: { value: 'zz' } });
    expect(fireEvent.keyDown(filter, { key: 'ArrowDown' })).toBe(true); // nothing to move into
  });

  it.each([
    ['F7', 'F7', {}, 'onNewFolder', undefined],
    ['Backspace', 'Backspace', {}, 'onUp', undefined],
    ['Alt+Left', 'ArrowLeft', { altKey: true }, 'onNavigate', '/d'],
    ['Ctrl+R', 'r', { ctrlKey: true }, 'onRefresh', undefined],
  ] as const)('hears %s in an empty folder as in a full one', (_, k, o, callback, arg) => {
    const cb = { onNewFolder: vi.fn(), onUp: vi.fn(), onNavigate: vi.fn(), onRefresh: vi.fn() };
    const { rerender } = render(<Harness {...cb} />);
    // From /d into its parent, which is empty: back leads to /d.
    fireEvent.click(screen.getByRole('button', { name: '/' }));
    rerender(<Harness {...cb} entries={[]} />);
    cb.onNavigate.mockClear();
    expect(fireEvent.keyDown(list(), { key: k, ...o })).toBe(false);
    expect(cb[callback].mock.calls).toEqual([arg === undefined ? [] : [arg]]);
    // Keys about rows find none to act on, and nothing breaks.
    for (const rowKey of ['Insert', 'ArrowDown', 'Enter', '*']) key(rowKey);
    expect(screen.queryAllByTestId('file-row')).toEqual([]);
  });

  it('shows the whole tip of a row with a cut name when the keys focus it, not when a click does', () => {
    vi.useFakeTimers();
    try {
      render(<Harness entries={[entry('a'), entry('b', { modified: '2024-01-02T03:04:05Z' }), entry('c')]} />);
      // jsdom lays nothing out: b's and c's names are cut.
      for (const name of ['b', 'c']) {
        const text = screen.getByText(name, { selector: '.z-fp-text' });
        Object.defineProperty(text, 'scrollWidth', { configurable: true, value: 300 });
        Object.defineProperty(text, 'clientWidth', { configurable: true, value: 120 });
      }
      const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;
      const wait = () => act(() => vi.advanceTimersByTime(300));
      list().focus();
      key('ArrowDown');
      wait();
      expect(tip()).toBeNull();
      key('ArrowDown');
      wait();
      expect(tip()).toBe('b\n2024-01-02 03:04:05');
      const c = screen.getAllByTestId('file-row')[2];
      fireEvent.mouseDown(c);
      fireEvent.click(c);
      wait();
      expect([focused(), tip()]).toEqual(['c', null]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the toolbar’s tips off its open columns menu', () => {
    vi.useFakeTimers();
    try {
      render(<Harness />);
      const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;
      const rest = (el: HTMLElement) => {
        fireEvent.mouseEnter(el);
        fireEvent.mouseOver(el);
        act(() => vi.advanceTimersByTime(300));
      };
      const refresh = screen.getByRole('button', { name: 'Pane: refresh' });
      rest(refresh);
      expect(tip()).toBe('Refresh');
      fireEvent.mouseLeave(refresh);
      fireEvent.mouseOut(refresh);
      const columns = screen.getByRole('button', { name: 'Pane: choose columns' });
      rest(columns);
      fireEvent.click(columns);
      expect(screen.getByRole('menu')).toBeTruthy();
      expect(tip()).toBeNull();
      rest(refresh);
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('ignores the keys while disabled', () => {
    const onTransfer = vi.fn();
    render(<Harness disabled onTransfer={onTransfer} />);
    key('F5');
    expect(onTransfer).not.toHaveBeenCalled();
  });
});

describe('file pane view', () => {
  it('counts a crumb visit of the previous folder as back, so forward leads on', () => {
    const onNavigate = vi.fn();
    render(<Harness path="/a" onNavigate={onNavigate} />);
    fireEvent.click(screen.getByRole('button', { name: '/' }));
    fireEvent.click(screen.getByRole('button', { name: 'Pane: type a path' }));
    const input = screen.getByDisplayValue('/');
    fireEvent.change(input, { target: { value: ' /b ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onNavigate.mock.calls.map((c) => c[0])).toEqual(['/', '/b']);
    fireEvent.click(screen.getByRole('button', { name: 'Pane: back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Pane: forward' }));
    expect(onNavigate.mock.calls.map((c) => c[0])).toEqual(['/', '/b', '/', '/b']);
  });

  it('clears the only selected row on a plain click and tells the footer the counts', () => {
    render(<Harness initial={['/d/b']} entries={[...FIVE, entry('.env')]} />);
    expect(screen.getByTestId('pane-footer').textContent).toBe('6 items · 1 selected');
    fireEvent.click(screen.getByRole('button', { name: 'Pane: hide hidden files' }));
    expect(screen.getByTestId('pane-footer').textContent).toBe('5 of 6 items · 1 selected');
    fireEvent.click(screen.getAllByTestId('file-row')[1]);
    expect(selected()).toEqual([]);
    fireEvent.click(screen.getAllByTestId('file-row')[1], { ctrlKey: true });
    fireEvent.click(screen.getAllByTestId('file-row')[3], { shiftKey: true });
    expect(selected()).toEqual(['b', 'c', 'd']);
  });

  it('scrolls back to the top on a change of folder, and leaves the list of the first folder alone', () => {
    render(<Harness path="" />);
    const list = screen.getByTestId('file-list');
    const writes: number[] = [];
    let top = 0;
    Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => { writes.push(v); top = v; } });
    const go = (path: string) => {
      fireEvent.click(screen.getByRole('button', { name: 'Pane: type a path' }));
      const input = document.querySelector<HTMLInputElement>('.z-fp-pathinput')!;
      fireEvent.change(input, { target: { value: path } });
      fireEvent.keyDown(input, { key: 'Enter' });
    };
    go('/a');
    expect(writes).toEqual([]);
    list.scrollTop = 78;
    go('/b');
    expect(writes).toEqual([78, 0]);
  });

  it('keeps the hover on the row under a still pointer across a relisting and a scroll, not on the row that moved away', () => {
    const names = Array.from({ length: 40 }, (_, i) => `n${String(i).padStart(2, '0')}`);
    const { rerender } = render(<Harness entries={names.map((n) => entry(n))} rowActions={() => <button>Delete</button>} />);
    const list = screen.getByTestId('file-list');
    // A list 260 px high and 300 wide at (100, 50) of the window.
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 260 });
    Object.defineProperty(list, 'clientWidth', { configurable: true, value: 300 });
    list.getBoundingClientRect = () => ({ left: 100, top: 50, width: 310, height: 260, right: 410, bottom: 310, x: 100, y: 50, toJSON: () => ({}) });
    fireEvent.scroll(list);
    const hovered = () => screen.queryAllByTestId('file-row').filter((r) => r.classList.contains('z-fp-hover')).map((r) => r.dataset.name);
    // The pointer on the third row, then still.
    fireEvent.mouseMove(list, { clientX: 200, clientY: 50 + 2 * ROW_HEIGHT + 5 });
    expect(hovered()).toEqual(['n02']);
    // A new name sorts first: the row under the pointer is now n01.
    rerender(<Harness entries={['a0', ...names].map((n) => entry(n))} rowActions={() => <button>Delete</button>} />);
    expect(hovered()).toEqual(['n01']);
    list.scrollTop = 10 * ROW_HEIGHT;
    fireEvent.scroll(list);
    expect(hovered()).toEqual(['n11']);
    // Over the scroll bar, and out of the list: no row.
    fireEvent.mouseMove(list, { clientX: 405, clientY: 60 });
    expect(hovered()).toEqual([]);
    fireEvent.mouseMove(list, { clientX: 200, clientY: 60 });
    fireEvent.mouseLeave(list);
    expect(hovered()).toEqual([]);
  });

  it('shows the local mode tip, compare colours and renders only the rows in view of a huge folder', () => {
    const many = Array.from({ length: 100_000 }, (_, i) => entry(`f${String(i).padStart(6, '0')}`));
    render(<Harness entries={many} compareWith={[entry('f000000', { size: 2 })]} />);
    const rows = screen.getAllByTestId('file-row');
    expect(rows.length).toBeLessThan(60);
    expect(rows[0].querySelector<HTMLElement>('.z-fp-c-perm')?.dataset.tip).toBe('this filesystem does not report a mode');
    expect(rows[0].querySelector('.z-fp-cmp-warn')).not.toBeNull();
    expect(rows[1].querySelector('.z-fp-cmp-info')).not.toBeNull();
    expect(rows[0].getAttribute('title')).toBe('f000000\ndifferent');

    // Scrolled half-way in a list 520 px high: the 20 rows in view and 12 beyond each side.
    const list = screen.getByTestId('file-list');
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 520 });
    list.scrollTop = 50_000 * ROW_HEIGHT;
    fireEvent.scroll(list);
    const names = screen.getAllByTestId('file-row').map((r) => r.dataset.name);
    expect(names[0]).toBe('f049988');
    expect(names).toContain('f050019');
    expect(names).not.toContain('f000000');
  });
});
