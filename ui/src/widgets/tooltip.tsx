// A tooltip shown 300 ms after pointer entry or keyboard focus.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';

export function Tooltip({ label, side = 'top', children }: { label: string; side?: TooltipSide; children: ReactNode }) {
  const [shown, setShown] = useState(false);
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
  };
  useEffect(() => cancel, []);
  return (
    <span className="z-tooltip-anchor" onMouseEnter={start} onMouseLeave={hide} onFocus={start} onBlur={hide}>
      {children}
      {shown && (
        <span role="tooltip" className={`z-tooltip z-tooltip-${side}`}>
          {label}
        </span>
      )}
    </span>
  );
}
