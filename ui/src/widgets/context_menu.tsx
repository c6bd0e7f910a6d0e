// A context menu clamped inside the window; closes on an outside press, Escape, blur or scroll.
// The page's tips stay off it while it is open.
// The arrow keys move between its items; on closing, focus goes back to where it was.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { focusLost } from './overlay';
import { coverTips } from './tooltip';

export interface ContextMenuItem {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
}

export const MENU_WIDTH = 200;

/** Where the menu goes so that it fits: right edge 8 px inside, expected height above the bottom. */
export function contextMenuPosition(x: number, y: number, itemCount: number, winW: number, winH: number) {
  return { left: Math.min(x, winW - MENU_WIDTH - 8), top: Math.min(y, winH - 32 * itemCount - 16) };
}

export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: ContextMenuItem[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // What had the focus before the menu took it; it gets it back when the menu closes.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);
  const giveBack = () => {
    if (opener?.isConnected && opener !== document.body) opener.focus();
  };
  useEffect(() => {
    const menu = ref.current;
    const uncover = menu ? coverTips(menu) : () => {};
    const items = () => Array.from(ref.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? []);
    items()[0]?.focus();
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close.current();
        return;
      }
      const list = items();
      if (list.length === 0) return;
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      const to = { ArrowDown: at + 1, ArrowUp: at <= 0 ? list.length - 1 : at - 1, Home: 0, End: list.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      e.stopPropagation();
      list[to % list.length].focus();
    };
    const onOther = () => close.current();
    // Only the window losing focus closes the menu; a capturing listener also hears every
    // element's blur, including the focused item's when another item is pressed.
    const onBlur = (e: FocusEvent) => {
      if (e.target === window) close.current();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur, true);
    window.addEventListener('scroll', onOther, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur, true);
      window.removeEventListener('scroll', onOther, true);
      uncover();
      // Back to the opener unless something else took the focus meanwhile (an outside press on
      // a field, or a dialog an item opened, which then returns to the opener itself).
      const now = document.activeElement;
      if (focusLost() || !now?.isConnected || menu?.contains(now)) giveBack();
    };
    // Once per opened menu: the focus goes back to the opener that was current when it opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const pos = contextMenuPosition(x, y, items.length, window.innerWidth, window.innerHeight);
  return createPortal(
    <div ref={ref} role="menu" className="z-menu" style={{ left: pos.left, top: pos.top, width: MENU_WIDTH }}>
      {items.map((item, i) => (
        <div key={i}>
          {item.separator && <div className="z-menu-sep" />}
          <button
            type="button"
            role="menuitem"
            className={item.danger ? 'z-menu-item z-menu-danger' : 'z-menu-item'}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              // Before the item runs, so a dialog it opens sees the opener as its own.
              giveBack();
              item.onClick();
            }}
          >
            {item.label}
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
