// A faint icon button for list rows and tabs: fully opaque when its row is hovered or it has
// focus. Its click never reaches the row or tab around it. In rows of long lists its tooltip
// comes from a host around the list (`useTooltipHost`) rather than a component of its own.
import type { MouseEvent, ReactNode } from 'react';
import { Tooltip } from './tooltip';

export interface IconButtonProps {
  /** The tooltip, and the accessible label unless `ariaLabel` gives a shorter one. */
  label: string;
  ariaLabel?: string;
  /** The event is there for a button that places something by itself (a menu). */
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  /** Replaces the row button's look (the tab's close button has its own). */
  className?: string;
  disabled?: boolean;
  /** -1 keeps the button out of the Tab order where its owner offers it by key (a tree item). */
  tabIndex?: number;
  hover?: string;
  /** The tooltip is drawn by a `useTooltipHost` around the button. */
  hostedTip?: boolean;
  children: ReactNode;
}

export function IconButton({ label, ariaLabel, onClick, className = 'z-icon-btn', disabled, tabIndex, hover, hostedTip, children }: IconButtonProps) {
  const button = (
    <button
      type="button"
      className={className}
      aria-label={ariaLabel ?? label}
      data-tip={hostedTip ? label : undefined}
      disabled={disabled}
      tabIndex={tabIndex}
      style={hover ? ({ '--z-hover': hover } as React.CSSProperties) : undefined}
      onClick={(e) => {
        e.stopPropagation();
        onClick(e);
      }}
    >
      {children}
    </button>
  );
  return hostedTip ? button : (
    <Tooltip label={label} side="bottom">
      {button}
    </Tooltip>
  );
}
