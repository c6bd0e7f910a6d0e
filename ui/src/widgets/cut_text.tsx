// A name on one line, cut with an ellipsis where its box is too narrow, whose whole text is its
// tooltip while it is cut (machine, project and tab names that share a long beginning would
// otherwise look the same).
import { useRef } from 'react';
import { Tooltip, type TooltipSide } from './tooltip';

/** True when the element's text runs past its box (and is drawn cut). */
export function isCut(el: HTMLElement | null): boolean {
  return !!el && el.scrollWidth > el.clientWidth;
}

/** The tooltip of an element whose text may be cut: `whole` while it is cut, else `otherwise`
 *  (a tooltip of its own, or none); when both apply, the whole text comes first. */
export function cutTip(el: () => HTMLElement | null, whole: string, otherwise = ''): () => string {
  return () => (isCut(el()) ? (otherwise ? `${whole}\n${otherwise}` : whole) : otherwise);
}

export function CutText({ text, className, anchorClassName, side = 'bottom' }: {
  text: string;
  /** Class of the text itself. */
  className?: string;
  /** Class of the box around it, the item of the surrounding flex row. */
  anchorClassName?: string;
  side?: TooltipSide;
}) {
  const el = useRef<HTMLSpanElement>(null);
  return (
    <Tooltip label={cutTip(() => el.current, text)} side={side} className={anchorClassName ? `z-cut-anchor ${anchorClassName}` : 'z-cut-anchor'}>
      <span ref={el} className={className ? `z-cut ${className}` : 'z-cut'}>
        {text}
      </span>
    </Tooltip>
  );
}
