// The page-wide stack of open overlays: Escape acts on the top entry only, Tab stays inside it,
// the page's tips stay off it, and focus returns to where it was when the overlay closes. Page
// thread only.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { isTabKey } from '../core/shortcuts';
import { coverTips } from './tooltip';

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

/** From the last item Tab goes to the first, and Shift+Tab from the first to the last. */
function wrapTab(e: KeyboardEvent, items: HTMLElement[]): void {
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

/** Keeps Tab inside the page while no overlay is open: past the last control the engine would
 *  move the focus out of the page, and Tab never brings it back from there. Controls that take
 *  Tab themselves (the terminal, the editors) prevent its default first. Returns the removal. */
export function installPageTabCycle(doc: Document = document): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isTabKey(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || stack.length > 0) return;
    wrapTab(e, focusableIn(doc.body).filter((el) => el.getClientRects().length > 0));
  };
  doc.addEventListener('keydown', onKey);
  return () => doc.removeEventListener('keydown', onKey);
}

/** True when nothing in the page holds the focus: it fell to the body with a removed or
 *  disabled element, where the next Tab starts from the page's beginning. */
export function focusLost(): boolean {
  return !document.activeElement || document.activeElement === document.body;
}

export function isOverlayOpen(): boolean {
  return stack.length > 0;
}

/** Registers an overlay; `getClose` always answers its current close callback. Returns the
 *  function that unregisters it and restores focus: to what `returnFocus` answers at that moment
 *  when it answers an element (a successor of the opener), else to the opener while it is still
 *  in the page. An opener that has already left the page (the command palette that opened this
 *  dialog and closed with it) is replaced by what holds the focus now: where that overlay gave
 *  the focus back. */
export function registerOverlay(
  getClose: () => void,
  container: HTMLElement,
  returnFocus?: () => HTMLElement | null | undefined,
  opener: Element | null = document.activeElement,
): () => void {
  const entry: OverlayEntry = { id: nextId++, escape: getClose };
  stack.push(entry);
  const uncover = coverTips(container);
  const now = document.activeElement;
  const previous = (opener?.isConnected ? opener : now && !container.contains(now) ? now : null) as HTMLElement | null;
  if (!container.contains(document.activeElement)) focusableIn(container)[0]?.focus();

  const onKey = (e: KeyboardEvent) => {
    if (stack[stack.length - 1] !== entry) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      entry.escape();
    } else if (isTabKey(e)) {
      wrapTab(e, focusableIn(container));
    }
  };
  document.addEventListener('keydown', onKey);
  return () => {
    document.removeEventListener('keydown', onKey);
    uncover();
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
    const successor = returnFocus?.();
    if (successor?.isConnected) successor.focus();
    else if (previous && typeof previous.focus === 'function' && previous.isConnected) previous.focus();
  };
}

/** Registers the element in `ref` while mounted; Escape calls the latest `onClose`, and the
 *  latest `returnFocus` chooses where focus goes on closing. */
export function useOverlay(
  ref: RefObject<HTMLElement | null>,
  onClose: () => void,
  returnFocus?: () => HTMLElement | null | undefined,
): void {
  const close = useRef(onClose);
  close.current = onClose;
  const back = useRef(returnFocus);
  back.current = returnFocus;
  // Read while rendering, before a field of the overlay can take the focus with autoFocus.
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    if (!ref.current) return;
    return registerOverlay(() => close.current(), ref.current, () => back.current?.(), opener);
  }, [ref, opener]);
}

/** For a panel kept off the stack (Escape and Tab are not its own): it keeps the page's tips off
 *  itself as a dialog does, and the focus goes into it while mounted and back to the element that
 *  had it before, while that is still in the page. */
export function useFocusWhileOpen(ref: RefObject<HTMLElement | null>): void {
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    const panel = ref.current;
    const uncover = panel ? coverTips(panel) : () => {};
    if (panel && !panel.contains(document.activeElement)) focusableIn(panel)[0]?.focus();
    return () => {
      uncover();
      const now = document.activeElement;
      const lost = focusLost() || !now?.isConnected || !!panel?.contains(now);
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [ref, opener]);
}
