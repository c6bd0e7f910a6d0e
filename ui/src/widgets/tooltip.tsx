// A tooltip shown 300 ms after pointer entry or keyboard focus, drawn above the page and kept
// inside the window (a list that scrolls would otherwise clip it).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';

const GAP = 6;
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

export function Tooltip({ label, side = 'top', className, children }: {
  label: string;
  side?: TooltipSide;
  /** Extra class of the box around the wrapped element, for a wrapped element that stretches. */
  className?: string;
  children: ReactNode;
}) {
  const [shown, setShown] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const anchor = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const start = () => {
    cancel();
    timer.current = setTimeout(() => setShown(true), 300);
  };
  const hide = () => {
    cancel();
    setShown(false);
    setPos(null);
  };
  useEffect(() => cancel, []);
  useLayoutEffect(() => {
    if (!shown || !anchor.current || !tip.current) return;
    const r = anchor.current.getBoundingClientRect();
    setPos(
      tooltipPosition(
        { left: r.left, top: r.top, width: r.width, height: r.height },
        { width: tip.current.offsetWidth, height: tip.current.offsetHeight },
        side,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [shown, side, label]);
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
      {shown &&
        createPortal(
          <span
            ref={tip}
            role="tooltip"
            className="z-tooltip"
            style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: 'hidden' }}
          >
            {label}
          </span>,
          document.body,
        )}
    </span>
  );
}
