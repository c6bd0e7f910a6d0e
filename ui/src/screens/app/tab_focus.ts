// The focus a tab gets when it opens or is switched to: the control last focused in it, or its
// main control, which may only appear once the tab has loaded or connected. Page thread only.
import type { TabKind } from '../../core/saved_tabs';

/** Each kind's main control: the terminal, the local file list, the monitor's first action, the
 *  databases tab's first control. */
export const MAIN_CONTROL: Record<TabKind, string> = {
  terminal: '.xterm-helper-textarea',
  sftp: '[data-testid="file-list"]',
  monitor: '.z-mon-actions button:not([disabled])',
  db: 'button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex="0"]',
};

/** Where the focus waits in a tab whose main control may never come (a monitor tab of a machine
 *  without a credential has no enabled action): its scrolling body, where the arrow keys scroll. */
export const WAITING_PLACE: Partial<Record<TabKind, string>> = {
  monitor: '[data-testid="monitor-tab"]',
};

/** Focuses the first element in `pane` that `selector` finds, now or as soon as one appears
 *  (or is enabled), meanwhile the element `waitAt` finds, if any. Stops waiting once that is
 *  done, when the focus moves out of the pane or to anything but the waiting place meanwhile,
 *  or when the answer is called. */
export function focusWhenReady(pane: HTMLElement, selector: string, waitAt?: string): () => void {
  let place: HTMLElement | null = null;
  const attempt = () => {
    const el = pane.querySelector<HTMLElement>(selector);
    if (el) {
      el.focus();
      if (document.activeElement === el) return true;
    }
    if (!place && waitAt) {
      place = pane.querySelector<HTMLElement>(waitAt);
      place?.focus({ preventScroll: true });
    }
    return false;
  };
  if (attempt()) return () => {};
  const observer = new MutationObserver(() => {
    if (attempt()) stop();
  });
  const onFocus = (e: FocusEvent) => {
    if (!pane.contains(e.target as Node) || (place && e.target !== place)) stop();
  };
  function stop() {
    observer.disconnect();
    document.removeEventListener('focusin', onFocus);
  }
  observer.observe(pane, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden'] });
  document.addEventListener('focusin', onFocus);
  return stop;
}

/** Focuses `el` when it is still inside `pane` and can take the focus; answers whether it did.
 *  The tab stays scrolled as it was left, even where the reader scrolled the control away. */
export function focusBack(el: HTMLElement | undefined, pane: HTMLElement): boolean {
  if (!el || !el.isConnected || !pane.contains(el) || el.closest('[hidden]') || (el as HTMLButtonElement).disabled) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}
