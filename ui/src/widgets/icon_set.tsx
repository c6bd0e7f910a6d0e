// Icons drawn many times over (rows of long lists) as one element each: an <i> painted in the text
// colour through a mask of the icon's picture, where a drawn SVG makes a tree of elements (a
// <use> of a symbol clones the tree as well) that the page styles and lays out for every row.
// `IconSet` draws its icons once, keeps their pictures for the page, and hands them to
// everything inside it as the custom properties --z-icon-<name>; the stylesheet of the screen
// names which property each icon class masks with.
import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

// Pictures of icons already drawn once in this page, as CSS url() values.
const pictures = new Map<LucideIcon, string>();

function picturesOf(icons: Record<string, LucideIcon>): CSSProperties | null {
  const vars: Record<string, string> = {};
  for (const [name, icon] of Object.entries(icons)) {
    const url = pictures.get(icon);
    if (!url) return null;
    vars[`--z-icon-${name}`] = url;
  }
  return vars as CSSProperties;
}

export function IconSet({ icons, children }: { icons: Record<string, LucideIcon>; children: ReactNode }) {
  const [vars, setVars] = useState(() => picturesOf(icons));
  const drawn = useRef<HTMLSpanElement>(null);
  // The first set in the page draws its icons hidden and takes their pictures before the frame
  // is painted.
  useLayoutEffect(() => {
    if (vars || !drawn.current) return;
    const svgs = drawn.current.querySelectorAll('svg');
    Object.values(icons).forEach((icon, i) => {
      const markup = new XMLSerializer().serializeToString(svgs[i]);
      pictures.set(icon, `url("data:image/svg+xml,${encodeURIComponent(markup)}")`);
    });
    setVars(picturesOf(icons));
  }, [vars, icons]);
  return (
    <div className="z-icon-set" style={vars ?? undefined}>
      {!vars && (
        <span ref={drawn} className="z-icon-draw" aria-hidden="true">
          {Object.values(icons).map((Icon, i) => (
            <Icon key={i} />
          ))}
        </span>
      )}
      {children}
    </div>
  );
}

/** One icon of the set around it, by name; its size and picture come from the stylesheet. */
export function setIcon(name: string, className?: string) {
  return <i className={className ? `z-icon z-icon-${name} ${className}` : `z-icon z-icon-${name}`} aria-hidden="true" />;
}
