// A faint icon button for list rows: fully opaque when its row is hovered or it has focus.
import type { ReactNode } from 'react';
import { Tooltip } from './tooltip';

export interface IconButtonProps {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  hover?: string;
  children: ReactNode;
}

export function IconButton({ label, onClick, disabled, hover, children }: IconButtonProps) {
  return (
    <Tooltip label={label} side="bottom">
      <button
        type="button"
        className="z-icon-btn"
        aria-label={label}
        disabled={disabled}
        style={hover ? ({ '--z-hover': hover } as React.CSSProperties) : undefined}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        {children}
      </button>
    </Tooltip>
  );
}
