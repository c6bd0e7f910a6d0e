// The page-wide stack of open overlays: Escape acts on the top entry only, Tab stays inside it,
// and focus returns to where it was when the overlay closes. Page thread only.
import { useEffect, useRef, type RefObject } from 'react';

interface OverlayEntry {
  id: number;
  escape: () => void;
}

const stack: OverlayEntry[] = [];
let nextId = 1;

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !(el.hasAttribute('tabindex') && el.getAttribute('tabindex') === '-1'),
  );
}

export function isOverlayOpen(): boolean {
  return stack.length > 0;
}

/** Registers an overlay; `getClose` always answers its current close callback. Returns the
 *  function that unregisters it and restores focus. */
export function registerOverlay(getClose: () => void, container: HTMLElement): () => void {
  const entry: OverlayEntry = { id: nextId++, escape: getClose };
  stack.push(entry);
  const previous = document.activeElement as HTMLElement | null;
  if (!container.contains(document.activeElement)) focusableIn(container)[0]?.focus();

  const onKey = (e: KeyboardEvent) => {
    if (stack[stack.length - 1] !== entry) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      entry.escape();
    } else if (e.key === 'Tab') {
      const items = focusableIn(container);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      }
    }
  };
  document.addEventListener('keydown', onKey);
  return () => {
    document.removeEventListener('keydown', onKey);
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
    if (previous && typeof previous.focus === 'function' && previous.isConnected) previous.focus();
  };
}

/** Registers the element in `ref` while mounted; Escape calls the latest `onClose`. */
export function useOverlay(ref: RefObject<HTMLElement | null>, onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!ref.current) return;
    return registerOverlay(() => close.current(), ref.current);
  }, [ref]);
}
