// One side of the file browser: toolbar, path bar, sortable header, a virtualised list of fixed
// 26 px rows (a folder of 100,000 entries renders only what is in view) and a footer. It knows
// nothing of where the entries come from: the view gives it a path, entries, a selection and
// callbacks, and the pane only reports what the user asked for. Its state, keys and rubber band
// are hooks beside it; its bars and rows are views beside it.
import { useRef, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { IconSet } from '../../widgets/icon_set';
import { useTooltipHost } from '../../widgets/tooltip';
import { useRubberBand } from './file_pane_band';
import { useFilePaneKeys } from './file_pane_keys';
import { useFilePaneState } from './file_pane_state';
import { MaskBar, PaneToolbar, PathBar } from './file_pane_toolbar';
import { ColumnHeader, RowList, type RowHandlers } from './file_rows';
import { ROW_ICONS, type FilePaneProps } from './file_pane_types';

export { OVERSCAN, ROW_HEIGHT, type FilePaneProps } from './file_pane_types';

export function FilePane(p: FilePaneProps) {
  const { t } = useTranslation('filePane');
  const s = useFilePaneState(p);
  const { band, startBand } = useRubberBand(p, s);
  const onKey = useFilePaneKeys(p, s);
  // One tooltip for the pane's toolbar buttons and its rows' buttons.
  const { handlers: tipHandlers, tip } = useTooltipHost();
  const { rows } = s;

  // Rows are memoised; their event handlers go through this ref and see the latest state.
  const handlers = useRef<RowHandlers>(null!);
  handlers.current = {
    click: s.clickRow,
    open: p.onOpen,
    mouseDown: (entry, e) => {
      if (e.button !== 0) return;
      e.stopPropagation();
      if (p.selected.has(entry.path)) p.onRowDragStart?.(entry, e);
      else startBand(e);
    },
    contextMenu: p.onRowContextMenu
      ? (entry, e) => {
          e.preventDefault();
          e.stopPropagation();
          if (!p.selected.has(entry.path)) s.clickRow(entry, e);
          p.onRowContextMenu!(entry, e.clientX, e.clientY);
        }
      : null,
  };

  const total = p.entries?.length ?? 0;
  const footer =
    p.entries === null
      ? '…'
      : (rows.length === total ? t('footer.itemCount', { count: total }) : t('footer.itemsFiltered', { visible: rows.length, count: total })) +
        (p.selected.size > 0 ? ` · ${t('footer.selected', { count: p.selected.size })}` : '');

  return (
    <section className={`z-fp${p.highlight ? ' z-fp-target' : ''}`} data-testid="file-pane" data-side={p.side} aria-label={p.title} {...tipHandlers}>
      <IconSet icons={ROW_ICONS}>
        <PaneToolbar p={p} s={s} />
        <PathBar p={p} s={s} />
        <MaskBar s={s} />
        {p.entries && p.entries.length > 0 && !p.error && <ColumnHeader title={p.title} hidden={s.hidden} sort={s.sort} dir={s.dir} onSort={s.sortBy} />}
        <RowList
          listRef={s.listRef}
          label={p.title}
          onKeyDown={onKey}
          onMouseDown={(e: MouseEvent) => {
            if (e.button === 0) startBand(e);
          }}
          entries={p.entries}
          error={p.error}
          errorDetail={p.errorDetail}
          errorAction={p.errorAction}
          rows={rows}
          selected={p.selected}
          focused={s.focused}
          other={s.other}
          hidden={s.hidden}
          rowActions={p.rowActions}
          band={band}
          h={handlers}
        />
        <div className="z-fp-footer" data-testid="pane-footer">
          {footer}
        </div>
      </IconSet>
      {tip}
    </section>
  );
}
