// The modal dialog frame: drawn into the body above everything, on the overlay stack.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useOverlay } from './overlay';

export interface ModalDialogProps {
  title: string;
  description?: string;
  onClose: () => void;
  width?: number;
  hideClose?: boolean;
  /** Where focus goes when the dialog closes, instead of the element that opened it. */
  returnFocus?: () => HTMLElement | null | undefined;
  children?: ReactNode;
}

const CLEAR = 8;

/** Scrolls a long dialog so that its focused control stands clear of its sticky head and of a
 *  sticky foot (class z-dialog-foot): the engines scroll a control into view only when it is
 *  out of the scroll box, and then to its very edge, under the head or the foot either way. */
export function keepClearOfFrame(panel: HTMLElement, el: Element): void {
  if (el === panel || el.closest('.z-dialog-head, .z-dialog-foot')) return;
  const box = panel.getBoundingClientRect();
  const top = panel.querySelector(':scope > .z-dialog-head')?.getBoundingClientRect().bottom ?? box.top;
  const bottom = panel.querySelector(':scope > .z-dialog-foot')?.getBoundingClientRect().top ?? box.bottom;
  const r = el.getBoundingClientRect();
  // Its label comes into view with it (above it, as the fields are laid out here).
  const labels = 'labels' in el && el.labels ? Array.from(el.labels as NodeListOf<HTMLLabelElement>) : [];
  const from = Math.min(r.top, ...labels.map((l) => l.getBoundingClientRect().top).filter((t) => t < r.top && r.top - t < 64));
  if (r.bottom > bottom - CLEAR) panel.scrollTop += r.bottom - (bottom - CLEAR);
  else if (from < top + CLEAR) panel.scrollTop -= top + CLEAR - from;
}

export function ModalDialog({ title, description, onClose, width = 480, hideClose, returnFocus, children }: ModalDialogProps) {
  const { t, i18n } = useTranslation('common');
  const panel = useRef<HTMLDivElement>(null);
  useOverlay(panel, onClose, returnFocus);
  // A language chosen in the dialog reflows its texts, which can push the focused control (the
  // language choice itself) under the foot or the head: it is brought clear again.
  const language = i18n.language;
  useLayoutEffect(() => {
    const el = document.activeElement;
    if (panel.current && el && panel.current.contains(el)) keepClearOfFrame(panel.current, el);
  }, [language]);
  return createPortal(
    <div
      className="z-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={panel} className="z-dialog" role="dialog" aria-modal="true" aria-label={title} style={{ width }}
        onFocus={(e) => keepClearOfFrame(e.currentTarget, e.target)}>
        <div className="z-dialog-head">
          <h2 className="z-dialog-title">{title}</h2>
          {!hideClose && (
            <button type="button" className="z-dialog-close" aria-label={t('actions.close')} onClick={onClose}>
              <X size={16} />
            </button>
          )}
        </div>
        {description ? <p className="z-dialog-desc">{description}</p> : <div style={{ height: 12 }} />}
        {children}
      </div>
    </div>,
    document.body,
  );
}
