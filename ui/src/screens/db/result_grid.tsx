// The result grid: one answer of the core drawn as a virtualised table (or as text lines when it
// has no columns), with sorting of the loaded rows, a cell cursor, copies, CSV export and a dialog
// that shows one value whole. Values are always drawn as text, never as markup.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { notify } from '../../core/toasts';
import { shellOps } from '../../core/transport';
import type { QueryResult } from '../../core/types';
import { ContextMenu } from '../../widgets/context_menu';
import { Button } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import {
  CHAR_WIDTH, ROW_HEIGHT, cellDisplay, cellValue, columnWidths, displayMode, nextSort, parseJsonValue, sortOrder,
  textLines, toCsv, toTsv, tsvLine, visibleRange, type SortState,
} from './grid_logic';
import { RowPool } from './grid_rows';

interface Cell {
  row: number;
  col: number;
}

export interface ResultGridProps {
  result: QueryResult;
  visible: boolean;
  elapsedMs?: number | null;
  emptyMessage?: string;
  notice?: ReactNode;
}

/** Writes text to the clipboard with the grid's toasts. */
async function copyText(text: string, copied: string) {
  try {
    await shellOps.clipboardWriteText(text);
    notify.success(copied);
  } catch (e) {
    notify.error(e);
  }
}

export function ResultGrid({ result, visible, elapsedMs, emptyMessage, notice }: ResultGridProps) {
  const { t, i18n } = useTranslation('dbAdmin');
  const core = useCore();
  const viewport = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const pool = useRef<RowPool | null>(null);
  // The scroll position the rows are drawn for; kept out of state so that a scrolled grid
  // redraws its rows without rendering.
  const scrolled = useRef(0);
  const [seen, setSeen] = useState(result);
  const [sort, setSort] = useState<SortState | null>(null);
  const [cursor, setCursor] = useState<Cell | null>(null);
  const [inspect, setInspect] = useState<Cell | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; cell: Cell } | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(0);
  if (seen !== result) {
    // A new answer starts unsorted, without cursor or open value.
    setSeen(result);
    setSort(null);
    setCursor(null);
    setInspect(null);
    setMenu(null);
  }

  const mode = displayMode(result);
  const widths = useMemo(() => columnWidths(result), [result]);
  const order = useMemo(() => sortOrder(result.rows, sort), [result.rows, sort]);
  const lines = useMemo(() => (mode === 'text' ? textLines(result.raw) : []), [mode, result.raw]);
  const count = mode === 'grid' ? result.rows.length : lines.length;
  const totalWidth = Math.max(1, widths.reduce((a, w) => a + w * CHAR_WIDTH, 0));
  const drawData = useMemo(() => ({ rows: result.rows, order, widths, totalWidth }), [result.rows, order, widths, totalWidth]);

  // A hidden panel has no size: measure again whenever it is shown or resized.
  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el || !visible) return;
    setHeight(el.clientHeight);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [visible, mode]);

  // Before the rows are drawn, so a new answer is never drawn at the old one's position.
  useLayoutEffect(() => {
    if (viewport.current) viewport.current.scrollTop = 0;
    scrolled.current = 0;
    setScrollTop(0);
  }, [result]);

  const emptyText = emptyMessage ?? t('resultGrid.noRows');
  // Made once per language, not on every scrolled frame.
  const fmt = useMemo(() => new Intl.NumberFormat(i18n.language), [i18n.language]);
  const [first, last] = visibleRange(scrollTop, height || 600, count);

  const scrollIntoView = (displayRow: number, col: number) => {
    const el = viewport.current;
    if (!el) return;
    const top = (displayRow + 1) * ROW_HEIGHT; // below the header row
    if (top - ROW_HEIGHT < el.scrollTop) el.scrollTop = displayRow * ROW_HEIGHT;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    const left = widths.slice(0, col).reduce((a, w) => a + w * CHAR_WIDTH, 0);
    const right = left + widths[col] * CHAR_WIDTH;
    if (left < el.scrollLeft) el.scrollLeft = left;
    else if (right > el.scrollLeft + el.clientWidth) el.scrollLeft = right - el.clientWidth;
    scrolled.current = el.scrollTop;
    setScrollTop(el.scrollTop);
  };

  const moveTo = (row: number, col: number) => {
    const r = Math.max(0, Math.min(result.rows.length - 1, row));
    const c = Math.max(0, Math.min(result.columns.length - 1, col));
    setCursor({ row: r, col: c });
    scrollIntoView(r, c);
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (mode !== 'grid' || result.rows.length === 0 || e.target !== e.currentTarget) return;
    const at = cursor ?? { row: 0, col: 0 };
    // The grid's own menu by key, for the cursor's cell (the first when there is none), under it.
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      e.stopPropagation();
      const el = e.currentTarget;
      const before = [el.scrollTop, el.scrollLeft];
      moveTo(at.row, at.col);
      const open = () => {
        const box = el.getBoundingClientRect();
        const left = widths.slice(0, at.col).reduce((a, w) => a + w * CHAR_WIDTH, 0) - el.scrollLeft;
        const bottom = (at.row + 2) * ROW_HEIGHT - el.scrollTop; // below the header row and the cell
        setMenu({
          x: box.left + Math.max(0, Math.min(left + 8, el.clientWidth - 8)),
          y: box.top + Math.max(ROW_HEIGHT, Math.min(bottom, el.clientHeight)),
          cell: { row: order[at.row], col: at.col },
        });
      };
      // The menu closes on any scroll: after bringing the cell into view, open it once that
      // scroll's event has gone by (scroll events come before the frame's callbacks).
      if (el.scrollTop === before[0] && el.scrollLeft === before[1]) open();
      else requestAnimationFrame(open);
      return;
    }
    const step: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (step[e.key]) {
      e.preventDefault();
      if (!cursor) moveTo(0, 0);
      else moveTo(at.row + step[e.key][0], at.col + step[e.key][1]);
    } else if (e.key === 'Home') {
      e.preventDefault();
      moveTo(0, 0);
    } else if (e.key === 'End') {
      e.preventDefault();
      moveTo(result.rows.length - 1, result.columns.length - 1);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (cursor) setInspect({ row: order[cursor.row], col: cursor.col });
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c') {
      e.preventDefault();
      if (cursor) void copyText(cellValue(result.rows[order[cursor.row]], cursor.col), t('resultGrid.copied'));
    }
  };

  const exportCsv = async () => {
    try {
      const path = await shellOps.dialogSave({ defaultPath: 'query-result.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
      if (!path) return;
      await core.localSaveText(path, toCsv(result, order));
      notify.success(t('resultGrid.exported', { path }));
    } catch (e) {
      notify.error(e);
    }
  };

  const menuItems = (cell: Cell) => {
    const row = result.rows[cell.row];
    const copied = t('resultGrid.copied');
    return [
      { label: t('resultGrid.menu.copyCell'), onClick: () => void copyText(cellValue(row, cell.col), copied) },
      { label: t('resultGrid.menu.copyRow'), onClick: () => void copyText(tsvLine(row), copied) },
      {
        label: t('resultGrid.menu.copyColumn'),
        onClick: () => void copyText(order.map((i) => cellValue(result.rows[i], cell.col)).join('\n'), copied),
      },
      { label: t('resultGrid.menu.inspect'), onClick: () => setInspect(cell) },
      { label: t('resultGrid.menu.copyAllTsv'), separator: true, onClick: () => void copyText(toTsv(result, order), copied) },
      { label: t('resultGrid.menu.copyAllCsv'), onClick: () => void copyText(toCsv(result, order), copied) },
      { label: t('resultGrid.menu.exportCsv'), onClick: () => void exportCsv() },
    ];
  };

  const footer: string[] = [];
  if (mode === 'grid') {
    footer.push(t('resultGrid.footer.loadedRows', { count: result.rows.length, rows: fmt.format(result.rows.length) }));
    footer.push(t('resultGrid.footer.columns', { count: result.columns.length, columns: fmt.format(result.columns.length) }));
  } else if (mode === 'text') footer.push(t('resultGrid.footer.lines', { count: lines.length, lines: fmt.format(lines.length) }));
  if (mode !== 'empty' && elapsedMs !== undefined && elapsedMs !== null)
    footer.push(t('resultGrid.footer.elapsed', { seconds: (elapsedMs / 1000).toFixed(2) }));
  if (mode === 'grid' && sort) footer.push(t('resultGrid.footer.sortedLoadedOnly', { column: result.columns[sort.col] }));

  const drawRows = () => {
    const el = body.current;
    if (!el) return;
    if (pool.current?.body !== el) pool.current = new RowPool(el);
    const [from, to] = visibleRange(scrolled.current, height || 600, count);
    pool.current.draw(drawData, from, to, cursor);
  };
  useLayoutEffect(drawRows);

  /** The cell under a pointer event: one set of handlers for all rows, so scrolling creates no
   *  closures per cell. */
  const cellAt = (target: EventTarget): { display: number; col: number } | null => {
    const el = (target as HTMLElement).closest?.('[data-col]');
    const rowEl = el?.parentElement;
    if (!el || !rowEl) return null;
    return { display: Number(rowEl.getAttribute('aria-rowindex')) - 1, col: Number((el as HTMLElement).dataset.col) };
  };

  return (
    <div className="z-grid-wrap" data-testid="result-grid">
      {notice}
      <div
        ref={viewport}
        className="z-grid-viewport"
        tabIndex={0}
        onScroll={(e) => {
          // Drawn in the scroll event itself, so the new rows are in the same frame as the scroll.
          scrolled.current = e.currentTarget.scrollTop;
          if (mode === 'grid') drawRows();
          else flushSync(() => setScrollTop(scrolled.current));
        }}
        onKeyDown={onKey}
        {...(mode === 'grid'
          ? { role: 'grid', 'aria-label': t('resultGrid.ariaLabel'), 'aria-rowcount': result.rows.length, 'aria-colcount': result.columns.length }
          : {})}
      >
        {mode === 'empty' && <div className="z-grid-empty">{emptyText}</div>}
        {mode === 'text' && (
          <div className="z-grid-lines" style={{ height: lines.length * ROW_HEIGHT }}>
            {lines.slice(first, last).map((l, i) => (
              <div key={first + i} className="z-grid-line" style={{ top: (first + i) * ROW_HEIGHT }}>
                {l}
              </div>
            ))}
          </div>
        )}
        {mode === 'grid' && (
          <div style={{ width: totalWidth, minWidth: '100%' }}>
            <div role="row" className="z-grid-head" style={{ width: totalWidth }}>
              {result.columns.map((h, c) => {
                const dir = sort?.col === c ? sort.dir : null;
                return (
                  <div
                    key={c}
                    role="columnheader"
                    aria-sort={dir === 'asc' ? 'ascending' : dir === 'desc' ? 'descending' : 'none'}
                    className="z-grid-hcell"
                    style={{ width: widths[c] * CHAR_WIDTH }}
                    title={h}
                    onClick={() => {
                      setSort(nextSort(sort, c));
                      setCursor(null);
                    }}
                  >
                    <span className="z-grid-htext">{cellDisplay(h)}</span>
                    {dir === 'asc' && <ArrowUp size={12} />}
                    {dir === 'desc' && <ArrowDown size={12} />}
                  </div>
                );
              })}
            </div>
            {result.rows.length === 0 ? (
              <div className="z-grid-empty">{emptyText}</div>
            ) : (
              <div
                ref={body}
                className="z-grid-body"
                style={{ height: result.rows.length * ROW_HEIGHT }}
                onClick={(e) => {
                  const at = cellAt(e.target);
                  if (at) setCursor({ row: at.display, col: at.col });
                }}
                onDoubleClick={(e) => {
                  const at = cellAt(e.target);
                  if (at) setInspect({ row: order[at.display], col: at.col });
                }}
                onContextMenu={(e) => {
                  const at = cellAt(e.target);
                  if (!at) return;
                  e.preventDefault();
                  setCursor({ row: at.display, col: at.col });
                  setMenu({ x: e.clientX, y: e.clientY, cell: { row: order[at.display], col: at.col } });
                }}
              />
            )}
          </div>
        )}
      </div>
      {mode !== 'empty' && (
        <div className="z-grid-foot" data-testid="grid-footer">
          {footer.join(' · ')}
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.cell)} onClose={() => setMenu(null)} />}
      {inspect && result.rows[inspect.row] && (
        <InspectDialog
          column={result.columns[inspect.col] ?? ''}
          row={inspect.row + 1}
          value={cellValue(result.rows[inspect.row], inspect.col)}
          onClose={() => setInspect(null)}
        />
      )}
    </div>
  );
}

function InspectDialog({ column, row, value, onClose }: { column: string; row: number; value: string; onClose: () => void }) {
  const { t } = useTranslation('dbAdmin');
  const [wrap, setWrap] = useState(true);
  const [pretty, setPretty] = useState(true);
  const json = useMemo(() => parseJsonValue(value), [value]);
  const shown = json !== undefined && pretty ? JSON.stringify(json, null, 2) : value;
  return (
    <ModalDialog title={t('resultGrid.inspect.title', { column, row })} width={640} onClose={onClose}>
      <div className="z-row" style={{ marginBottom: 8 }}>
        <Button size="sm" aria-pressed={wrap} onClick={() => setWrap(!wrap)}>
          {wrap ? t('resultGrid.inspect.noWrap') : t('resultGrid.inspect.wrap')}
        </Button>
        {json !== undefined && (
          <Button size="sm" aria-pressed={pretty} onClick={() => setPretty(!pretty)}>
            {pretty ? t('resultGrid.inspect.raw') : t('resultGrid.inspect.prettyJson')}
          </Button>
        )}
        <Button size="sm" onClick={() => void copyText(value, t('resultGrid.copied'))}>
          {t('resultGrid.inspect.copy')}
        </Button>
      </div>
      <pre className={wrap ? 'z-inspect z-inspect-wrap' : 'z-inspect'} data-testid="inspect-value">
        {value === '' ? t('resultGrid.inspect.emptyValue') : shown}
      </pre>
    </ModalDialog>
  );
}
