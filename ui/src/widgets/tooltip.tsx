// A tooltip shown 300 ms after pointer entry or keyboard focus, drawn above the page and kept
// inside the window (a list that scrolls would otherwise clip it).
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';

const GAP = 6;
const SHOW_MS = 300;
const EDGE = 4;

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Where a tip of `size` goes beside `anchor` on `side`, moved in so it stays `EDGE` px inside
 *  a window of `win`. */
export function tooltipPosition(anchor: Box, size: { width: number; height: number }, side: TooltipSide, win: { width: number; height: number }) {
  const cx = anchor.left + anchor.width / 2 - size.width / 2;
  const cy = anchor.top + anchor.height / 2 - size.height / 2;
  const at = {
    top: { left: cx, top: anchor.top - GAP - size.height },
    bottom: { left: cx, top: anchor.top + anchor.height + GAP },
    left: { left: anchor.left - GAP - size.width, top: cy },
    right: { left: anchor.left + anchor.width + GAP, top: cy },
  }[side];
  const clamp = (v: number, room: number) => Math.max(EDGE, Math.min(v, room - EDGE));
  return { left: clamp(at.left, win.width - size.width), top: clamp(at.top, win.height - size.height) };
}

// Focus that follows a mouse press is not keyboard focus: it shows no tip. The last kind of
// input decides, as the focus outline does.
let pointerInput = false;
if (typeof document !== 'undefined') {
  document.addEventListener('mousedown', () => (pointerInput = true), true);
  document.addEventListener('keydown', () => (pointerInput = false), true);
}
/** Whether the last input was a key rather than a mouse press. */
export const lastInputByKeyboard = () => !pointerInput;

// The menus and dialogs open above the page, the latest last. A tip would cover them (a tab's
// name tip sits where the tab's own menu opens): one of an element outside the latest hides
// when it opens and shows none while it is open.
const layers: Element[] = [];
const onLayer = new Set<() => void>();

/** Marks `layer` as open above the page until the answer is called. */
export function coverTips(layer: Element): () => void {
  layers.push(layer);
  for (const hide of [...onLayer]) hide();
  return () => {
    const i = layers.lastIndexOf(layer);
    if (i >= 0) layers.splice(i, 1);
  };
}

/** True when a menu or dialog that does not hold `el` is open above it. */
function covered(el: Element | null): boolean {
  const top = layers[layers.length - 1];
  return !!top && !(el && top.contains(el));
}

/** While `on`, calls `hide` when a menu or dialog opens over the element `el` answers. */
function useHideWhenCovered(on: boolean, el: () => Element | null, hide: () => void) {
  const latest = useRef({ el, hide });
  latest.current = { el, hide };
  useEffect(() => {
    if (!on) return;
    const check = () => {
      if (covered(latest.current.el())) latest.current.hide();
    };
    onLayer.add(check);
    return () => void onLayer.delete(check);
  }, [on]);
}

/** The tip itself, portalled to the body and placed beside `anchor` once its size is known. */
export function TipBox({ anchor, label, side }: { anchor: { current: HTMLElement | null }; label: string; side: TooltipSide }) {
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const tip = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (!anchor.current || !tip.current) return;
    const r = anchor.current.getBoundingClientRect();
    setPos(
      tooltipPosition(
        { left: r.left, top: r.top, width: r.width, height: r.height },
        { width: tip.current.offsetWidth, height: tip.current.offsetHeight },
        side,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [anchor, side, label]);
  return createPortal(
    <span ref={tip} role="tooltip" className="z-tooltip" style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: 'hidden' }}>
      {label}
    </span>,
    document.body,
  );
}

/** The 300 ms timer shared by both kinds of tooltip: `start` shows after the delay. */
export function useTipTimer(show: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const start = () => {
    cancel();
    timer.current = setTimeout(show, SHOW_MS);
  };
  useEffect(() => cancel, []);
  return { start, cancel };
}

export function Tooltip({ label, side = 'top', className, children }: {
  /** The text, or a function that answers it when the tip is due (an empty text shows none). */
  label: string | (() => string);
  side?: TooltipSide;
  /** Extra class of the box around the wrapped element, for a wrapped element that stretches. */
  className?: string;
  children: ReactNode;
}) {
  // The text asked for when the tip came due; a fixed label follows its changes while shown.
  const [shown, setShown] = useState<string | null>(null);
  const anchor = useRef<HTMLSpanElement>(null);
  const { start, cancel } = useTipTimer(() => {
    if (!covered(anchor.current)) setShown((typeof label === 'function' ? label() : label) || null);
  });
  const hide = () => {
    cancel();
    setShown(null);
  };
  useHideWhenCovered(shown !== null, () => anchor.current, hide);
  // A list scrolled under a still pointer moves the element away without a pointer exit: its tip
  // goes with the scroll.
  useEffect(() => {
    if (!shown) return;
    const onScroll = (e: Event) => {
      if (e.target instanceof Node && anchor.current && e.target.contains(anchor.current)) setShown(null);
    };
    document.addEventListener('scroll', onScroll, true);
    return () => document.removeEventListener('scroll', onScroll, true);
  }, [shown]);
  return (
    <span
      ref={anchor}
      className={className ? `z-tooltip-anchor ${className}` : 'z-tooltip-anchor'}
      onMouseEnter={start}
      onMouseLeave={hide}
      onFocus={() => {
        if (!pointerInput) start();
      }}
      onBlur={hide}
    >
      {children}
      {shown !== null && <TipBox anchor={anchor} label={typeof label === 'function' ? shown : label} side={side} />}
    </span>
  );
}

/** One tooltip for every element with a `data-tip` text inside a container, behaving as
 *  `Tooltip` does, for many buttons (toolbars, rows of long lists) where a component and a
 *  wrapper per button cost more than the button. Spread `handlers` on the container and draw
 *  `tip`. A tip the pointer asked for follows what is under the pointer: after a scroll or a
 *  change inside the container under a still pointer (a list relisted or scrolled, its rows
 *  reused), the tip of the element that moved away goes, and the element now under the pointer
 *  gets its own. */
export function useTooltipHost(side: TooltipSide = 'bottom') {
  const [shown, setShown] = useState<{ el: HTMLElement; label: string } | null>(null);
  const target = useRef<HTMLElement | null>(null);
  const host = useRef<HTMLElement | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const byPointer = useRef(false);
  const frame = useRef<number | null>(null);
  /** The element with a tip under the pointer's last place in the container; undefined when the
   *  pointer's place is not known. */
  const underPointer = (): HTMLElement | null | undefined => {
    const at = pointer.current;
    const h = host.current;
    if (!at || !h || !document.elementFromPoint) return undefined;
    const hit = document.elementFromPoint(at.x, at.y);
    return hit && h.contains(hit) ? hit.closest<HTMLElement>('[data-tip]') : null;
  };
  const { start, cancel } = useTipTimer(() => {
    // The element may have gone, or moved from under the pointer, while the timer ran.
    const el = target.current;
    if (!el?.isConnected) return;
    if (covered(el)) return hide();
    const now = byPointer.current ? underPointer() : undefined;
    if (now !== undefined && now !== el) enter(now, true);
    else setShown({ el, label: el.dataset.tip ?? '' });
  });
  const hide = () => {
    cancel();
    target.current = null;
    setShown(null);
  };
  const enter = (el: HTMLElement | null, fromPointer: boolean) => {
    if (el === target.current) return;
    hide();
    if (!el) return;
    target.current = el;
    byPointer.current = fromPointer;
    start();
  };
  // What is under a still pointer, looked at once the scroll or change has been drawn (after
  // the list has moved its own hover to the row now there).
  const recheck = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (target.current && !byPointer.current) return;
      const now = underPointer();
      if (now !== undefined) enter(now, true);
    });
  };
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  useHideWhenCovered(shown !== null, () => shown?.el ?? null, hide);
  // A shown toggle's text changes with its state; a shown element that leaves the page takes its
  // tip with it; a change inside the container under the pointer is looked at again.
  useEffect(() => {
    if (!shown) return;
    const el = shown.el;
    const mo = new MutationObserver(() => setShown({ el, label: el.dataset.tip ?? '' }));
    mo.observe(el, { attributeFilter: ['data-tip'] });
    const changed = new MutationObserver(() => {
      if (!el.isConnected) hide();
      else if (byPointer.current) recheck();
    });
    if (host.current) changed.observe(host.current, { childList: true, subtree: true, attributeFilter: ['class'] });
    return () => {
      mo.disconnect();
      changed.disconnect();
    };
    // hide and recheck only use this hook's own refs and state
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  const tipOf = (e: { target: EventTarget }) => (e.target instanceof Element ? e.target.closest<HTMLElement>('[data-tip]') : null);
  const handlers = {
    onMouseOver: (e: MouseEvent) => {
      host.current = e.currentTarget as HTMLElement;
      enter(tipOf(e), true);
    },
    onMouseMove: (e: MouseEvent) => {
      host.current = e.currentTarget as HTMLElement;
      pointer.current = { x: e.clientX, y: e.clientY };
    },
    onMouseLeave: () => {
      pointer.current = null;
    },
    onMouseOut: (e: MouseEvent) => {
      if (!target.current) return;
      const to = e.relatedTarget instanceof Element ? e.relatedTarget.closest<HTMLElement>('[data-tip]') : null;
      if (to !== target.current) hide();
    },
    onScrollCapture: () => {
      if (pointer.current) recheck();
    },
    onFocus: (e: FocusEvent) => {
      host.current = e.currentTarget as HTMLElement;
      if (!pointerInput) enter(tipOf(e), false);
    },
    onBlur: () => {
      if (target.current) hide();
    },
  };
  const tip = shown && <TipBox anchor={target} label={shown.label} side={side} />;
  return { handlers, tip };
}
