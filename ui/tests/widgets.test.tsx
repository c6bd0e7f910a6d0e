import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { i18n, setLanguage } from '../src/i18n';
import { formatBytes, localDateTime, localTime, securityColor, usageColor } from '../src/widgets/format';
import { ContextMenu, contextMenuPosition } from '../src/widgets/context_menu';
import { ask, ConfirmDialog, useConfirmStore } from '../src/widgets/confirm';
import { keepClearOfFrame, ModalDialog } from '../src/widgets/modal';
import { installPageTabCycle, isOverlayOpen } from '../src/widgets/overlay';
import { parseRich, RichText } from '../src/widgets/rich_text';
import { Tooltip, tooltipPosition, useTooltipHost } from '../src/widgets/tooltip';
import { CutText, cutTip } from '../src/widgets/cut_text';
import { Button } from '../src/widgets/controls';
import { IconSet, setIcon } from '../src/widgets/icon_set';
import { Folder, Trash2 } from 'lucide-react';
import { ToastHostView } from '../src/widgets/toast_host';
import { guardSelectAll } from '../src/core/select_all';
import { notify, useToastQueue } from '../src/core/toasts';

afterEach(() => {
  cleanup();
  useConfirmStore.setState({ pending: null });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'], [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10240, '10 KB'],
    [1048575, '1024 KB'], [5 * 1024 ** 3, '5.0 GB'], [5 * 1024 ** 4, '5120 GB'],
  ])('%i → %s', (n, want) => expect(formatBytes(n)).toBe(want));
});

describe('local times', () => {
  // 13:09:56 on the local clock, whatever the machine's time zone.
  const at = new Date(2026, 0, 5, 13, 9, 56).toISOString();
  afterEach(() => setLanguage('en'));
  it.each([
    ['en', /^1:09:56\sPM$/],
    ['fr', /^13:09:56$/],
    ['ja', /^13:09:56$/],
  ])('in %s a time of day reads the language\'s way', async (lang, want) => {
    await setLanguage(lang);
    expect(localTime(at)).toMatch(want);
    expect(/PM/.test(localDateTime(at))).toBe(lang === 'en');
  });
  it('a text that is not a time is shown as it came', () => expect(localTime('yesterday')).toBe('yesterday'));
});

describe('colour rules', () => {
  it.each([
    [95, 'danger', 'ok'], [90, 'danger', 'ok'], [89.9, 'warn', 'accent'], [80, 'warn', 'accent'],
    [79, 'ok', 'accent'], [75, 'ok', 'accent'], [74.9, 'ok', 'warn'], [50, 'ok', 'warn'], [49, 'ok', 'danger'],
  ])('%f%%: usage %s, security %s', (pct, usage, security) => {
    expect(usageColor(pct)).toBe(usage);
    expect(securityColor(pct)).toBe(security);
  });
});

describe('context menu placement', () => {
  it.each([
    [[100, 100, 5, 1280, 800], { left: 100, top: 100 }],
    [[1279, 799, 5, 1280, 800], { left: 1072, top: 624 }],
    [[1200, 10, 3, 1280, 800], { left: 1072, top: 10 }],
  ] as [[number, number, number, number, number], { left: number; top: number }][])('%j', (args, want) => {
    const pos = contextMenuPosition(...args);
    expect(pos).toEqual(want);
    expect(pos.left + 200).toBeLessThanOrEqual(args[3] - 8);
  });
});

describe('tooltip', () => {
  const win = { width: 1280, height: 800 };
  const size = { width: 120, height: 20 };
  it.each([
    ['bottom, room everywhere', { left: 600, top: 100, width: 40, height: 20 }, 'bottom', { left: 560, top: 126 }],
    ['top, room everywhere', { left: 600, top: 100, width: 40, height: 20 }, 'top', { left: 560, top: 74 }],
    ['right, vertically centred', { left: 600, top: 100, width: 40, height: 20 }, 'right', { left: 646, top: 100 }],
    ['left', { left: 600, top: 100, width: 40, height: 20 }, 'left', { left: 474, top: 100 }],
    ['at the left window edge', { left: 2, top: 100, width: 20, height: 20 }, 'bottom', { left: 4, top: 126 }],
    ['at the right window edge', { left: 1260, top: 100, width: 20, height: 20 }, 'bottom', { left: 1156, top: 126 }],
    ['top at the window top', { left: 600, top: 2, width: 40, height: 20 }, 'top', { left: 560, top: 4 }],
    ['bottom at the window bottom', { left: 600, top: 790, width: 40, height: 8 }, 'bottom', { left: 560, top: 776 }],
  ] as const)('%s', (_name, anchor, side, want) => {
    expect(tooltipPosition(anchor, size, side, win)).toEqual(want);
  });

  it('shows after 300 ms on pointer entry or keyboard focus, not on focus from a click, and hides on leave', () => {
    vi.useFakeTimers();
    try {
      render(
        <Tooltip label="Switch theme">
          <button>theme</button>
        </Tooltip>,
      );
      const btn = screen.getByText('theme');
      const tip = () => screen.queryByRole('tooltip');
      fireEvent.mouseEnter(btn);
      act(() => vi.advanceTimersByTime(299));
      expect(tip()).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(tip()?.textContent).toBe('Switch theme');
      // Drawn outside the wrapped element's box, so a scrolling list cannot clip it.
      expect(btn.parentElement?.contains(tip())).toBe(false);
      fireEvent.mouseLeave(btn);
      expect(tip()).toBeNull();
      // The focus a click gives is not keyboard focus: no tip is left behind by it.
      fireEvent.mouseDown(btn);
      act(() => btn.focus());
      act(() => vi.advanceTimersByTime(1000));
      expect(tip()).toBeNull();
      act(() => btn.blur());
      // Keyboard focus shows it; blur hides it.
      fireEvent.keyDown(document, { key: 'Tab' });
      act(() => btn.focus());
      act(() => vi.advanceTimersByTime(300));
      expect(tip()).not.toBeNull();
      act(() => btn.blur());
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('goes when a list around it scrolls under a still pointer, not when another one does', () => {
    vi.useFakeTimers();
    try {
      render(
        <>
          <div data-testid="queue">
            <Tooltip label="Cancel">
              <button>x</button>
            </Tooltip>
          </div>
          <div data-testid="other" />
        </>,
      );
      const tip = () => screen.queryByRole('tooltip');
      fireEvent.mouseEnter(screen.getByText('x'));
      act(() => vi.advanceTimersByTime(300));
      fireEvent.scroll(screen.getByTestId('other'));
      expect(tip()?.textContent).toBe('Cancel');
      fireEvent.scroll(screen.getByTestId('queue'));
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a host shows the tip of the element pointed at or keyboard-focused inside it, follows a toggle\'s text, goes with its element, and skips an element gone before 300 ms', async () => {
    vi.useFakeTimers();
    try {
      const setGoneRef: { current: ((v: boolean) => void) | null } = { current: null };
      function Bar() {
        const { handlers, tip } = useTooltipHost();
        const [on, setOn] = useState(false);
        const [gone, setGone] = useState(false);
        setGoneRef.current = setGone;
        return (
          <div {...handlers}>
            <button data-tip={on ? 'Hide dotfiles' : 'Show dotfiles'} onClick={() => setOn(!on)}><svg data-testid="icon" /></button>
            {!gone && <button data-tip="Delete" onClick={() => setGone(true)}>delete</button>}
            <span>plain</span>
            {tip}
          </div>
        );
      }
      render(<Bar />);
      const toggle = screen.getByRole('button', { name: '' });
      const tip = () => screen.queryByRole('tooltip');
      // Pointing at the icon inside the button is pointing at the button; moving within it keeps the timer.
      fireEvent.mouseOver(screen.getByTestId('icon'));
      act(() => vi.advanceTimersByTime(200));
      fireEvent.mouseOut(screen.getByTestId('icon'), { relatedTarget: toggle });
      fireEvent.mouseOver(toggle);
      act(() => vi.advanceTimersByTime(99));
      expect(tip()).toBeNull();
      act(() => vi.advanceTimersByTime(1));
      expect(tip()?.textContent).toBe('Show dotfiles');
      fireEvent.click(toggle);
      await act(async () => {});
      expect(tip()?.textContent).toBe('Hide dotfiles');
      fireEvent.mouseOut(toggle, { relatedTarget: screen.getByText('plain') });
      expect(tip()).toBeNull();
      // Focus from a click shows nothing; keyboard focus does, and blur hides it.
      fireEvent.mouseDown(toggle);
      act(() => toggle.focus());
      act(() => vi.advanceTimersByTime(1000));
      expect(tip()).toBeNull();
      act(() => toggle.blur());
      fireEvent.keyDown(document, { key: 'Tab' });
      act(() => toggle.focus());
      act(() => vi.advanceTimersByTime(300));
      expect(tip()?.textContent).toBe('Hide dotfiles');
      act(() => toggle.blur());
      expect(tip()).toBeNull();
      // A shown tip goes with its element, though the pointer never moved.
      const del = screen.getByText('delete');
      fireEvent.mouseOver(del);
      act(() => vi.advanceTimersByTime(300));
      expect(tip()?.textContent).toBe('Delete');
      fireEvent.click(del);
      await act(async () => {});
      expect(tip()).toBeNull();
      // An element that goes while its timer runs shows nothing.
      act(() => setGoneRef.current!(false));
      const again = screen.getByText('delete');
      fireEvent.mouseOver(again);
      fireEvent.click(again);
      act(() => vi.advanceTimersByTime(300));
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
  it('asks a label function when the tip is due; an empty answer shows none; a cut name shows whole', () => {
    vi.useFakeTimers();
    try {
      let answer = '';
      render(
        <>
          <Tooltip label={() => answer}>
            <button>asked</button>
          </Tooltip>
          <CutText text="db-replica-017.eu-west.example.internal" />
        </>,
      );
      const tip = () => screen.queryByRole('tooltip');
      const hover = (el: HTMLElement) => {
        fireEvent.mouseEnter(el);
        act(() => vi.advanceTimersByTime(300));
      };
      const asked = screen.getByText('asked');
      hover(asked);
      expect(tip()).toBeNull();
      fireEvent.mouseLeave(asked);
      answer = 'now';
      hover(asked);
      expect(tip()?.textContent).toBe('now');
      fireEvent.mouseLeave(asked);
      // jsdom lays nothing out: the name is cut when its text is wider than its box.
      const name = screen.getByText('db-replica-017.eu-west.example.internal');
      hover(name);
      expect(tip()).toBeNull();
      fireEvent.mouseLeave(name);
      Object.defineProperty(name, 'scrollWidth', { configurable: true, value: 300 });
      Object.defineProperty(name, 'clientWidth', { configurable: true, value: 120 });
      hover(name);
      expect(tip()?.textContent).toBe('db-replica-017.eu-west.example.internal');
      expect(cutTip(() => name, 'whole', 'Connect to h:22')()).toBe('whole\nConnect to h:22');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('tips under a menu or dialog', () => {
  it('hide when a menu or dialog opens and show none outside it while it is open; its own tips show', () => {
    vi.useFakeTimers();
    try {
      function Page() {
        const [layer, setLayer] = useState<'menu' | 'dialog' | null>(null);
        const { handlers, tip } = useTooltipHost();
        return (
          <>
            <Tooltip label="web-01.eu-west.example.internal" side="bottom">
              <span onContextMenu={() => setLayer('menu')}>web-01</span>
            </Tooltip>
            <div {...handlers}>
              <button data-tip="Settings" onClick={() => setLayer('dialog')}>gear</button>
              {tip}
            </div>
            {layer === 'menu' && <ContextMenu x={0} y={0} items={[{ label: 'Reconnect', onClick: () => {} }]} onClose={() => setLayer(null)} />}
            {layer === 'dialog' && (
              <ModalDialog title="Settings" onClose={() => setLayer(null)}>
                <Tooltip label="Theme"><button>theme</button></Tooltip>
              </ModalDialog>
            )}
          </>
        );
      }
      render(<I18nextProvider i18n={i18n}><Page /></I18nextProvider>);
      const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;
      const rest = (el: HTMLElement) => {
        fireEvent.mouseEnter(el);
        fireEvent.mouseOver(el);
        act(() => vi.advanceTimersByTime(300));
      };
      const leave = (el: HTMLElement) => {
        fireEvent.mouseLeave(el);
        fireEvent.mouseOut(el);
      };
      const name = screen.getByText('web-01');
      const gear = screen.getByText('gear');

      // The tab's name tip goes when its menu opens under the still pointer and stays away.
      rest(name);
      expect(tip()).toBe('web-01.eu-west.example.internal');
      fireEvent.contextMenu(name);
      expect(screen.getByRole('menuitem', { name: 'Reconnect' })).toBeTruthy();
      expect(tip()).toBeNull();
      act(() => vi.advanceTimersByTime(2000));
      expect(tip()).toBeNull();
      leave(name);
      rest(name);
      rest(gear);
      expect(tip()).toBeNull();
      leave(gear);
      // Closed, the page's tips are back.
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(screen.queryByRole('menu')).toBeNull();
      rest(name);
      expect(tip()).toBe('web-01.eu-west.example.internal');
      leave(name);

      // A hosted tip goes when a dialog opens; the dialog's own tips show.
      rest(gear);
      expect(tip()).toBe('Settings');
      fireEvent.click(gear);
      expect(screen.getByRole('dialog')).toBeTruthy();
      expect(tip()).toBeNull();
      rest(name);
      expect(tip()).toBeNull();
      leave(name);
      rest(screen.getByText('theme'));
      expect(tip()).toBe('Theme');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('tooltip host under a still pointer', () => {
  it('moves the tip to what is under the pointer after a scroll and after a relisting, and never shows one for a row that moved away', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    // What the engine finds under the pointer: the test says which button stands there.
    let under: Element | null = null;
    const fromPoint = vi.fn(() => under);
    document.elementFromPoint = fromPoint;
    try {
      function List({ names }: { names: string[] }) {
        const { handlers, tip } = useTooltipHost();
        return (
          <div {...handlers}>
            <div data-testid="scroller">
              {names.map((n) => (
                <button key={n} data-tip={`Delete ${n}`}>{n}</button>
              ))}
            </div>
            {tip}
          </div>
        );
      }
      const { rerender } = render(<List names={['a', 'b', 'c']} />);
      const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;
      const frame = () => act(() => vi.advanceTimersByTime(20));
      under = screen.getByText('a');
      fireEvent.mouseMove(under, { clientX: 10, clientY: 10 });
      fireEvent.mouseOver(under);
      act(() => vi.advanceTimersByTime(300));
      expect(tip()).toBe('Delete a');

      // Scrolled by one row: b is under the pointer now; a's tip goes at once, b's comes after 300 ms.
      under = screen.getByText('b');
      fireEvent.scroll(screen.getByTestId('scroller'));
      frame();
      expect(tip()).toBeNull();
      act(() => vi.advanceTimersByTime(300));
      expect(tip()).toBe('Delete b');

      // Relisted, a new row first: the element under the pointer is a's again.
      rerender(<List names={['0', 'a', 'b', 'c']} />);
      under = screen.getByText('a');
      await act(async () => {});
      frame();
      expect(tip()).toBeNull();
      act(() => vi.advanceTimersByTime(300));
      expect(tip()).toBe('Delete a');

      // A relisting while the timer runs: what is under the pointer when it ends gets the tip.
      fireEvent.mouseOut(screen.getByText('a'), { relatedTarget: screen.getByText('c') });
      under = screen.getByText('c');
      fireEvent.mouseOver(under);
      act(() => vi.advanceTimersByTime(100));
      under = screen.getByText('b');
      act(() => vi.advanceTimersByTime(200));
      expect(tip()).toBeNull();
      act(() => vi.advanceTimersByTime(300));
      expect(tip()).toBe('Delete b');
    } finally {
      delete (document as { elementFromPoint?: unknown }).elementFromPoint;
      vi.useRealTimers();
    }
  });
});

describe('icon set', () => {
  it('draws its icons once for the page and hands their pictures to what is inside it', () => {
    const icons = { folder: Folder, remove: Trash2 };
    const first = render(<IconSet icons={icons}>{setIcon('folder', 'extra')}</IconSet>);
    const set = first.container.querySelector<HTMLElement>('.z-icon-set')!;
    expect(set.querySelector('.z-icon-draw')).toBeNull();
    const folder = decodeURIComponent(set.style.getPropertyValue('--z-icon-folder'));
    expect(folder).toMatch(/^url\("data:image\/svg\+xml,<svg [^>]*xmlns="http:\/\/www.w3.org\/2000\/svg".*<path /);
    expect(set.style.getPropertyValue('--z-icon-remove')).not.toBe(folder);
    expect(set.querySelector('i')?.className).toBe('z-icon z-icon-folder extra');
    first.unmount();
    // A later set in the page starts with the pictures: nothing is drawn again.
    const second = render(<IconSet icons={icons}>{null}</IconSet>);
    expect(second.container.querySelector('svg')).toBeNull();
    expect(second.container.querySelector<HTMLElement>('.z-icon-set')!.style.getPropertyValue('--z-icon-folder')).not.toBe('');
  });
});

describe('rich text', () => {
  it('maps kbd and code to elements and leaves other markup as text', () => {
    expect(parseRich('a <kbd>Ctrl</kbd> b <code>x</code><b>no</b>')).toEqual([
      { tag: 'text', text: 'a ' }, { tag: 'kbd', text: 'Ctrl' }, { tag: 'text', text: ' b ' },
      { tag: 'code', text: 'x' }, { tag: 'text', text: '<b>no</b>' },
    ]);
    const { container } = render(<RichText text={'press <kbd>K</kbd> <img src=x onerror=alert(1)>'} />);
    expect(container.querySelector('kbd')?.textContent).toBe('K');
    expect(container.querySelector('img')).toBeNull();
  });
});

describe('confirmation', () => {
  it('a new question answers the pending one with "cancel"', async () => {
    const first = ask({ title: 'One', message: 'first?' });
    const second = ask({ title: 'Two', message: 'second?' });
    await expect(first).resolves.toBe('cancel');
    expect(useConfirmStore.getState().pending?.options.title).toBe('Two');
    useConfirmStore.getState().settle('alt');
    await expect(second).resolves.toBe('alt');
    expect(useConfirmStore.getState().pending).toBeNull();
  });

  it('focuses its first button with the outline when a key opened it, without when the pointer did', async () => {
    render(<I18nextProvider i18n={i18n}><ConfirmDialog /></I18nextProvider>);
    const focus = vi.spyOn(HTMLElement.prototype, 'focus');
    for (const [input, visible] of [[() => fireEvent.keyDown(window, { key: 'F8' }), true], [() => fireEvent.pointerDown(window), false]] as const) {
      input();
      focus.mockClear();
      await act(async () => void ask({ title: 'Sure?', message: 'Really?' }));
      const cancel = screen.getByText('Cancel');
      expect(document.activeElement).toBe(cancel);
      expect(focus.mock.contexts.at(-1)).toBe(cancel);
      expect(focus.mock.calls.at(-1)?.[0]).toEqual({ focusVisible: visible });
      await act(async () => useConfirmStore.getState().settle('cancel'));
    }
    focus.mockRestore();
  });
});

function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <I18nextProvider i18n={i18n}>
      <button onClick={() => setOpen(true)}>open dialog</button>
      {open && (
        <ModalDialog title="Edit" onClose={() => setOpen(false)}>
          <input aria-label="name" />
          <button onClick={() => void ask({ title: 'Sure?', message: 'Really?', danger: true })}>ask</button>
        </ModalDialog>
      )}
      <ConfirmDialog />
    </I18nextProvider>
  );
}

describe('overlay stack', () => {
  it('Escape closes only the top overlay and focus returns each time', async () => {
    render(<Harness />);
    const opener = screen.getByText('open dialog');
    opener.focus();
    fireEvent.click(opener);
    const askBtn = screen.getByText('ask');
    expect(document.activeElement).toBe(screen.getByLabelText('Close'));
    askBtn.focus();
    await act(async () => fireEvent.click(askBtn));
    expect(screen.getByRole('dialog', { name: 'Sure?' })).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Cancel');
    await act(async () => fireEvent.keyDown(document, { key: 'Escape' }));
    expect(screen.queryByRole('dialog', { name: 'Sure?' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Edit' })).toBeTruthy();
    expect(document.activeElement).toBe(askBtn);
    await act(async () => fireEvent.keyDown(document, { key: 'Escape' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(isOverlayOpen()).toBe(false);
  });

  it('Tab and Shift+Tab wrap inside the dialog; one focusable element keeps the focus', async () => {
    const { unmount } = render(
      <I18nextProvider i18n={i18n}>
        <ModalDialog title="Only" onClose={() => {}} hideClose>
          <button>only</button>
        </ModalDialog>
      </I18nextProvider>,
    );
    const only = screen.getByText('only');
    expect(document.activeElement).toBe(only);
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(only);
    unmount();
    render(
      <I18nextProvider i18n={i18n}>
        <ModalDialog title="Two" onClose={() => {}}>
          <button>last</button>
        </ModalDialog>
      </I18nextProvider>,
    );
    const close = screen.getByLabelText('Close');
    const last = screen.getByText('last');
    last.focus();
    const tab = fireEvent.keyDown(document, { key: 'Tab' });
    expect(tab).toBe(false);
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });
});

describe('page tab cycle', () => {
  it('wraps Tab at the page ends past hidden controls, leaves the middle and taken keys alone', () => {
    // jsdom lays nothing out: an element counts as shown unless it or a parent is hidden.
    const rects = vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
      return (this.closest('[hidden]') ? [] : [{}]) as unknown as DOMRectList;
    });
    const stop = installPageTabCycle();
    render(
      <div>
        <button>first</button>
        <button>middle</button>
        <button>last</button>
        <button disabled>off</button>
        <div hidden><button>hidden</button></div>
      </div>,
    );
    const [first, middle, last] = ['first', 'middle', 'last'].map((n) => screen.getByText(n));
    const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });
    last.focus();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(first);
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(last);
    // Shift+Tab as the window's engine sends it.
    first.focus();
    expect(fireEvent.keyDown(first, { key: 'Unidentified', code: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(last);
    middle.focus();
    expect(tab()).toBe(true); // the engine moves on by itself
    expect(document.activeElement).toBe(middle);
    last.focus();
    expect(fireEvent.keyDown(last, { key: 'Tab', ctrlKey: true })).toBe(true);
    last.addEventListener('keydown', (e) => e.preventDefault(), { once: true });
    tab();
    expect(document.activeElement).toBe(last); // a control that took Tab keeps it
    stop();
    expect(tab()).toBe(true);
    rects.mockRestore();
  });
});

describe('focus after a menu or dialog closes', () => {
  function MenuHost() {
    const [menu, setMenu] = useState(false);
    const [dialog, setDialog] = useState(false);
    return (
      <I18nextProvider i18n={i18n}>
        <button onClick={() => setMenu(true)}>more</button>
        {menu && (
          <ContextMenu x={0} y={0} onClose={() => setMenu(false)} items={[
            { label: 'edit', onClick: () => setDialog(true) },
            { label: 'off', onClick: () => {}, disabled: true },
            { label: 'copy', onClick: () => {} },
            { label: 'delete', onClick: () => {} },
          ]} />
        )}
        {dialog && (
          <ModalDialog title="Edit" onClose={() => setDialog(false)}>
            <input aria-label="name" autoFocus />
          </ModalDialog>
        )}
      </I18nextProvider>
    );
  }
  const open = () => {
    const more = screen.getByText('more');
    more.focus();
    fireEvent.click(more);
    return more;
  };

  it('the arrow keys move through the enabled items, wrapping; Escape gives the focus back', () => {
    render(<MenuHost />);
    const more = open();
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe('edit');
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
    key('ArrowDown');
    expect(focused()).toBe('copy');
    key('ArrowDown');
    key('ArrowDown');
    expect(focused()).toBe('edit');
    key('ArrowUp');
    expect(focused()).toBe('delete');
    key('Home');
    expect(focused()).toBe('edit');
    key('End');
    expect(focused()).toBe('delete');
    act(() => void key('Escape'));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it('a dialog opened from an item, with a field that takes the focus, gives it back to the opener', () => {
    render(<MenuHost />);
    const more = open();
    act(() => fireEvent.click(screen.getByRole('menuitem', { name: 'edit' })));
    expect(document.activeElement).toBe(screen.getByLabelText('name'));
    act(() => void fireEvent.keyDown(document, { key: 'Escape' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it('a successor named by the dialog takes the focus, else the opener', () => {
    function Host({ successor }: { successor: boolean }) {
      const [shown, setShown] = useState(false);
      return (
        <I18nextProvider i18n={i18n}>
          <button onClick={() => setShown(true)}>opener</button>
          <button id="next">successor</button>
          {shown && (
            <ModalDialog title="D" onClose={() => setShown(false)} returnFocus={() => (successor ? document.getElementById('next') : null)}>
              <button>inside</button>
            </ModalDialog>
          )}
        </I18nextProvider>
      );
    }
    for (const successor of [true, false]) {
      const { unmount } = render(<Host successor={successor} />);
      const opener = screen.getByText('opener');
      opener.focus();
      fireEvent.click(opener);
      act(() => void fireEvent.keyDown(document, { key: 'Escape' }));
      expect(document.activeElement).toBe(successor ? screen.getByText('successor') : opener);
      unmount();
    }
  });

  it('a dialog opened by one that closed with it (the palette\'s Settings) gives the focus back where the first gave it', () => {
    function Host() {
      const [first, setFirst] = useState(false);
      const [second, setSecond] = useState(false);
      return (
        <I18nextProvider i18n={i18n}>
          <button onClick={() => setFirst(true)}>opener</button>
          {first && (
            <ModalDialog title="Palette" onClose={() => setFirst(false)}>
              <input aria-label="search" autoFocus />
              <button onClick={() => {
                setFirst(false);
                setSecond(true);
              }}>settings</button>
            </ModalDialog>
          )}
          {second && (
            <ModalDialog title="Settings" onClose={() => setSecond(false)}>
              <button>done</button>
            </ModalDialog>
          )}
        </I18nextProvider>
      );
    }
    render(<Host />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByLabelText('search'));
    act(() => void fireEvent.click(screen.getByText('settings')));
    expect(screen.getByRole('dialog', { name: 'Settings' }).contains(document.activeElement)).toBe(true);
    act(() => void fireEvent.keyDown(document, { key: 'Escape' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('a focused control in a long dialog', () => {
  // The dialog's box from 100 to 500; its sticky head ends at 140, its sticky foot starts at 440.
  const rect = (top: number, bottom: number) => ({ top, bottom, left: 0, right: 100, width: 100, height: bottom - top, x: 0, y: top, toJSON() {} });
  it.each([
    ['under the foot: on until 8 px clear of it', 430, 460, 'field', 128],
    ['under the head: back until 8 px clear of it', 120, 150, 'field', 72],
    ['clear of both: no scroll', 200, 230, 'field', 100],
    ['in the foot itself: no scroll', 450, 480, 'foot', 100],
    ['clear of the head but its label above it under: back until the label is clear', 150, 180, 'labelled', 82],
  ])('%s', (_, top, bottom, which, want) => {
    const panel = document.body.appendChild(document.createElement('div'));
    panel.innerHTML = '<div class="z-dialog-head"></div><input id="f"><div class="z-dialog-foot"><button></button></div><label for="f">Font</label>';
    const [head, field, foot, label] = Array.from(panel.children) as HTMLElement[];
    label.getBoundingClientRect = () => (which === 'labelled' ? rect(130, 146) : rect(0, 0));
    panel.getBoundingClientRect = () => rect(100, 500);
    head.getBoundingClientRect = () => rect(100, 140);
    foot.getBoundingClientRect = () => rect(440, 500);
    const el = which === 'foot' ? foot.firstElementChild as HTMLElement : field;
    el.getBoundingClientRect = () => rect(top, bottom);
    panel.scrollTop = 100;
    let scrolled = 100;
    Object.defineProperty(panel, 'scrollTop', { get: () => scrolled, set: (v) => (scrolled = v) });
    keepClearOfFrame(panel, el);
    expect(scrolled).toBe(want);
    panel.remove();
  });

  it('is brought clear again when a language chosen in the dialog moves it under the foot', async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <ModalDialog title="Settings" onClose={() => {}}>
          <select aria-label="Language"><option>en</option></select>
          <div className="z-dialog-foot"><button>Done</button></div>
        </ModalDialog>
      </I18nextProvider>,
    );
    const panel = screen.getByRole('dialog');
    const select = screen.getByLabelText('Language');
    let at = rect(300, 330);
    panel.getBoundingClientRect = () => rect(100, 500);
    (panel.querySelector('.z-dialog-head') as HTMLElement).getBoundingClientRect = () => rect(100, 140);
    (panel.querySelector('.z-dialog-foot') as HTMLElement).getBoundingClientRect = () => rect(440, 500);
    select.getBoundingClientRect = () => at;
    let scrolled = 100;
    Object.defineProperty(panel, 'scrollTop', { get: () => scrolled, set: (v) => (scrolled = v) });
    select.focus();
    expect(scrolled).toBe(100);
    // The longer texts of the new language push it down to 430-460.
    at = rect(430, 460);
    try {
      await act(() => setLanguage('fr'));
      expect(scrolled).toBe(128);
    } finally {
      await act(() => setLanguage('en'));
    }
  });
});

describe('a button disabled while it holds the focus', () => {
  // The engine drops the focus of a button that becomes disabled outright; jsdom keeps it, so
  // the cases look at how the button is disabled.
  it('keeps the focus, disabled to the reader and to clicks, until the focus leaves it', () => {
    const scans = vi.fn();
    function Scan() {
      const [busy, setBusy] = useState(false);
      return (
        <>
          <Button onClick={() => { scans(); setBusy(true); }} disabled={busy}>{busy ? 'Scanning…' : 'Scan'}</Button>
          <button onClick={() => setBusy(false)}>done</button>
          <input aria-label="elsewhere" />
        </>
      );
    }
    render(<Scan />);
    const scan = screen.getByText('Scan') as HTMLButtonElement;
    act(() => scan.focus());
    fireEvent.click(scan);
    expect(scan.textContent).toBe('Scanning…');
    expect(scan.disabled).toBe(false);
    expect(scan.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(scan);
    fireEvent.click(scan);
    expect(scans).toHaveBeenCalledTimes(1);
    // Once the focus has moved on it is disabled outright, out of the Tab order.
    act(() => screen.getByLabelText('elsewhere').focus());
    expect(scan.disabled).toBe(true);
    expect(scan.hasAttribute('aria-disabled')).toBe(false);
    fireEvent.click(screen.getByText('done'));
    expect(scan.disabled).toBe(false);
    // A button disabled without the focus is disabled outright at once.
    fireEvent.click(scan);
    expect(scan.disabled).toBe(true);
    expect(scans).toHaveBeenCalledTimes(2);
  });
});


describe('toast host', () => {
  it('runs an action and then dismisses its toast; the dismiss button removes only its own', () => {
    useToastQueue.setState({ toasts: [] });
    let undone = 0;
    render(
      <I18nextProvider i18n={i18n}>
        <ToastHostView />
      </I18nextProvider>,
    );
    act(() => {
      notify.success('Deleted', { label: 'Undo', onClick: () => undone++ });
      notify.error('boom');
    });
    expect(screen.getAllByRole('status').map((t) => t.textContent)).toEqual(['DeletedUndo', 'boom']);
    fireEvent.click(screen.getByText('Undo'));
    expect(undone).toBe(1);
    expect(screen.getAllByRole('status').map((t) => t.textContent)).toEqual(['boom']);
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('Ctrl+A outside a field', () => {
  it('does nothing on the page, selects in a field, and leaves a screen that took the key alone', () => {
    const stop = guardSelectAll();
    try {
      document.body.innerHTML = '<h2>Settings</h2><input id="f" /><textarea id="t"></textarea><input type="checkbox" id="c" /><div id="list" tabindex="0"></div>';
      const list = document.getElementById('list')!;
      let listSaw = false;
      list.addEventListener('keydown', (e) => {
        listSaw = true;
        e.preventDefault();
      });
      const press = (el: Element, o: KeyboardEventInit = {}) => !fireEvent.keyDown(el, { key: 'a', ctrlKey: true, ...o });
      expect(press(document.querySelector('h2')!)).toBe(true);
      expect(press(document.body, { key: 'A', metaKey: true, ctrlKey: false })).toBe(true);
      expect(press(document.getElementById('c')!)).toBe(true);
      expect(press(document.getElementById('f')!)).toBe(false);
      expect(press(document.getElementById('t')!)).toBe(false);
      expect(press(document.querySelector('h2')!, { shiftKey: true })).toBe(false);
      expect(press(list)).toBe(true);
      expect(listSaw).toBe(true);
    } finally {
      stop();
      document.body.innerHTML = '';
    }
  });
});
