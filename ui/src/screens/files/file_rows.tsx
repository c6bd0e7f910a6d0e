// The list part of a file pane: the sortable column header, the virtualised body of fixed 26 px
// rows (only the rows in view and OVERSCAN each side are drawn) with the rubber band over it, and
// one memoised row.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { FileEntry } from '../../core/types';
import { cutTip } from '../../widgets/cut_text';
import { setIcon } from '../../widgets/icon_set';
import { TipBox, lastInputByKeyboard, useTipTimer } from '../../widgets/tooltip';
import { compareStatus, formatFileSize, typeLabel, type CompareStatus, type SortColumn, type SortDir } from './file_logic';
import { OPTIONAL_COLUMNS, OVERSCAN, ROW_HEIGHT, type Band, type OptionalColumn } from './file_pane_types';

const STATUS_CLASS: Record<CompareStatus, string> = {
  'only-here': 'z-fp-cmp-info', newer: 'z-fp-cmp-ok', older: 'z-fp-cmp-warn', different: 'z-fp-cmp-warn', same: '',
};
const STATUS_KEY: Record<CompareStatus, string> = {
  'only-here': 'compareStatus.onlyHere', newer: 'compareStatus.newer', older: 'compareStatus.older',
  different: 'compareStatus.different', same: 'compareStatus.same',
};

/** The texts rows show, looked up once for the list rather than by every row. */
function rowTexts(t: (key: string) => string) {
  const status = Object.fromEntries(Object.entries(STATUS_KEY).map(([k, key]) => [k, t(key)])) as Record<CompareStatus, string>;
  return { status, link: t('columns.link'), folder: t('columns.folder'), file: t('columns.file'), unknownPermissions: t('columns.unknownPermissions') };
}
type RowTexts = ReturnType<typeof rowTexts>;

// Made once: every row in view draws one of these.
const LINK_ICON = setIcon('link');
const FOLDER_ICON = setIcon('folder', 'z-fp-dir');
const FILE_ICON = setIcon('file');

export function ColumnHeader({ title, hidden, sort, dir, onSort }: {
  title: string;
  hidden: ReadonlySet<OptionalColumn>;
  sort: SortColumn;
  dir: SortDir;
  onSort: (c: SortColumn) => void;
}) {
  const { t } = useTranslation('filePane');
  // Looked up once per pane, not on each of its renders.
  const labels = useMemo(
    () =>
      Object.fromEntries(
        (['name', ...OPTIONAL_COLUMNS] as SortColumn[]).map((c) => {
          const cap = c[0].toUpperCase() + c.slice(1);
          return [c, { text: t(c === 'permissions' ? 'columns.perms' : `columns.${c}`), aria: t(`columns.sortBy${cap}Aria`, { title }) }];
        }),
      ) as Record<SortColumn, { text: string; aria: string }>,
    [t, title],
  );
  return (
    <div className="z-fp-head" role="row">
      {(['name', ...OPTIONAL_COLUMNS] as SortColumn[])
        .filter((c) => c === 'name' || !hidden.has(c as OptionalColumn))
        .map((c) => (
          <button
            key={c}
            type="button"
            className={`z-fp-c-${c === 'modified' ? 'mod' : c === 'permissions' ? 'perm' : c}`}
            aria-label={labels[c].aria}
            onClick={() => onSort(c)}
          >
            {labels[c].text}
            {sort === c && (dir === 'asc' ? <ArrowUp size={11} /> : <ArrowDown size={11} />)}
          </button>
        ))}
    </div>
  );
}

export interface RowHandlers {
  click: (entry: FileEntry, e: MouseEvent) => void;
  open: (entry: FileEntry) => void;
  mouseDown: (entry: FileEntry, e: MouseEvent) => void;
  contextMenu: ((entry: FileEntry, e: MouseEvent) => void) | null;
}

/** The first row in view of the scrolled list and the rows its height holds; `onScroll` runs in
 *  the same step as the scroll's redraw. */
function useRowsInView(listRef: RefObject<HTMLDivElement | null>, onScroll: () => void) {
  const [view, setView] = useState({ top: 0, height: 0 });
  const scrolled = useRef(onScroll);
  scrolled.current = onScroll;
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const read = () =>
      setView((v) => {
        const top = Math.floor(el.scrollTop / ROW_HEIGHT);
        const height = el.clientHeight;
        return v.top === top && v.height === height ? v : { top, height };
      });
    // Drawn in the scroll event itself, so the rows coming into view are in the same frame.
    const onScrollEvent = () =>
      flushSync(() => {
        read();
        scrolled.current();
      });
    el.addEventListener('scroll', onScrollEvent, { passive: true });
    // The observer's first report comes after the page's own layout, before the frame is drawn:
    // reading the height here would force a layout of the whole page in the middle of its first
    // render. A new list is at the top.
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(read) : null;
    if (ro) ro.observe(el);
    else read();
    return () => {
      el.removeEventListener('scroll', onScrollEvent);
      ro?.disconnect();
    };
  }, [listRef]);
  return view;
}

/** The path of the row under the pointer, found from the pointer's last place rather than the
 *  engine's :hover, and found again after every scroll and relisting: under a still pointer the
 *  engine can keep :hover (and so a row's buttons) on a row that moved away, while a click there
 *  reaches the row now under the pointer. */
function useRowUnderPointer(listRef: RefObject<HTMLDivElement | null>, rows: FileEntry[]) {
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const [hovered, setHovered] = useState<string | null>(null);
  const find = useCallback(() => {
    const el = listRef.current;
    const at = pointer.current;
    let path: string | null = null;
    if (el && at) {
      const r = el.getBoundingClientRect();
      // The scroll bar is no row.
      if (at.x >= r.left && at.x < r.left + el.clientWidth && at.y >= r.top && at.y < r.top + el.clientHeight) {
        path = rowsRef.current[Math.floor((at.y - r.top + el.scrollTop) / ROW_HEIGHT)]?.path ?? null;
      }
    }
    setHovered(path);
  }, [listRef]);
  useLayoutEffect(() => {
    if (pointer.current) find();
  }, [rows, find]);
  return {
    hovered,
    find,
    onMouseMove: (e: MouseEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      find();
    },
    onMouseLeave: () => {
      pointer.current = null;
      setHovered(null);
    },
  };
}

/** The focused row's tip (its name, time and status), shown when the keys move the focus onto a
 *  row whose name is cut, or bring the focus back to the list, as a tooltip shows on keyboard
 *  focus: the list keeps the focus itself, so the row's own tip, the engine's, only ever comes up
 *  for the pointer. */
function useFocusedRowTip(listRef: RefObject<HTMLDivElement | null>, focused: string | null, rows: FileEntry[]) {
  const [shown, setShown] = useState<string | null>(null);
  const anchor = useRef<HTMLElement | null>(null);
  const { start, cancel } = useTipTimer(() => {
    const list = listRef.current;
    const row = list?.querySelector<HTMLElement>('.z-fp-focus');
    if (!row || document.activeElement !== list) return;
    anchor.current = row.querySelector<HTMLElement>('.z-fp-text');
    setShown(cutTip(() => anchor.current, row.title)() || null);
  });
  useEffect(() => {
    cancel();
    setShown(null);
    if (focused !== null && lastInputByKeyboard()) start();
    // start and cancel only use the timer's own ref
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focused, rows]);
  const hide = () => {
    cancel();
    setShown(null);
  };
  return {
    tip: shown && <TipBox anchor={anchor} label={shown} side="bottom" />,
    onMouseDownCapture: hide,
    // Back into the list by Tab: the focused row's tip, as a control's on keyboard focus.
    onFocus: (e: FocusEvent) => {
      if (e.target === e.currentTarget && focused !== null && lastInputByKeyboard()) start();
    },
    onBlur: hide,
    // A scroll moves the row from under the tip; the one the keys make to reach a row comes before
    // that row's tip is due, and leaves it due.
    onScroll: () => setShown(null),
  };
}

/** The scrolled list and its content: a message, or the rows of `rows` in view. The scroll
 *  position is kept here, not in the pane, so a scroll re-renders the list only, and only once
 *  a new row comes into view. */
export function RowList({ listRef, label, onKeyDown, onMouseDown, entries, error, errorDetail, errorAction, rows, selected, focused, other, hidden, rowActions, band, h }: {
  listRef: RefObject<HTMLDivElement | null>;
  label: string;
  onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => void;
  onMouseDown: (e: MouseEvent) => void;
  entries: FileEntry[] | null;
  error: string | null;
  errorDetail?: string | null;
  errorAction?: ReactNode;
  rows: FileEntry[];
  selected: ReadonlySet<string>;
  focused: string | null;
  other: Map<string, FileEntry> | null;
  hidden: ReadonlySet<OptionalColumn>;
  rowActions?: (entry: FileEntry) => ReactNode;
  band: Band | null;
  h: { current: RowHandlers };
}) {
  const { t } = useTranslation('filePane');
  const texts = useMemo(() => rowTexts(t), [t]);
  const pointer = useRowUnderPointer(listRef, rows);
  const view = useRowsInView(listRef, pointer.find);
  const { tip, ...tipHandlers } = useFocusedRowTip(listRef, focused, rows);
  const first = Math.max(0, view.top - OVERSCAN);
  const last = Math.min(rows.length, view.top + Math.ceil(view.height / ROW_HEIGHT) + 1 + OVERSCAN);
  return (
    <div ref={listRef} className="z-fp-list" role="grid" aria-label={label} tabIndex={0} data-testid="file-list"
      onKeyDown={onKeyDown} onMouseDown={onMouseDown} onMouseMove={pointer.onMouseMove} onMouseLeave={pointer.onMouseLeave} {...tipHandlers}>
      {error ? (
        <div className="z-fp-msg">
          <div className="z-fp-error" role="alert">
            {error}
            {errorDetail && <div className="z-fp-error-detail">{errorDetail}</div>}
          </div>
          {errorAction}
        </div>
      ) : entries === null ? (
        <div className="z-fp-msg">{t('list.loading')}</div>
      ) : entries.length === 0 ? (
        <div className="z-fp-msg">{t('list.empty')}</div>
      ) : rows.length === 0 ? (
        <div className="z-fp-msg">{t('list.noMatches')}</div>
      ) : (
        <div className="z-fp-spacer" style={{ height: rows.length * ROW_HEIGHT }}>
          {rows.slice(first, last).map((entry, k) => (
            <Row
              key={entry.path}
              entry={entry}
              top={(first + k) * ROW_HEIGHT}
              selected={selected.has(entry.path)}
              focused={focused === entry.path}
              hovered={pointer.hovered === entry.path}
              status={other ? compareStatus(entry, other) : null}
              hidden={hidden}
              rowActions={rowActions}
              texts={texts}
              h={h}
            />
          ))}
          {band?.drawn && (
            <div
              className="z-fp-band"
              style={{
                left: Math.min(band.startX, band.x),
                top: Math.min(band.startY, band.y),
                width: Math.abs(band.x - band.startX),
                height: Math.abs(band.y - band.startY),
              }}
            />
          )}
        </div>
      )}
      {tip}
    </div>
  );
}

interface RowProps {
  entry: FileEntry;
  top: number;
  selected: boolean;
  focused: boolean;
  hovered: boolean;
  status: CompareStatus | null;
  hidden: ReadonlySet<OptionalColumn>;
  rowActions?: (entry: FileEntry) => ReactNode;
  texts: RowTexts;
  h: { current: RowHandlers };
}

// Memoised so that a scroll draws only the rows coming into view; the handlers go through `h`
// and always see the pane's latest state.
const Row = memo(function Row({ entry, top, selected, focused, hovered, status, hidden, rowActions, texts, h }: RowProps) {
  const time = entry.modified ? entry.modified.replace('T', ' ').replace('Z', '') : null;
  const tip = [entry.name, time, status ? texts.status[status] : null].filter(Boolean).join('\n');
  const label = typeLabel(entry);
  const typeText = label === 'Link' ? texts.link : label === 'Folder' ? texts.folder : label === 'File' ? texts.file : label;
  const cls = ['z-fp-row'];
  if (selected) cls.push('z-fp-sel');
  if (focused) cls.push('z-fp-focus');
  if (hovered) cls.push('z-fp-hover');
  return (
    <div
      className={cls.join(' ')}
      style={{ top }}
      role="row"
      aria-selected={selected}
      data-testid="file-row"
      data-name={entry.name}
      title={tip}
      onClick={(e) => h.current.click(entry, e)}
      onDoubleClick={() => h.current.open(entry)}
      onMouseDown={(e) => h.current.mouseDown(entry, e)}
      onContextMenu={(e) => h.current.contextMenu?.(entry, e)}
    >
      {/* First, so the name can make room for them (files.css); an empty title keeps the row's
          own tooltip off its buttons, which have tips of their own. */}
      {rowActions && (
        <span className="z-fp-actions" title="">
          {rowActions(entry)}
        </span>
      )}
      <span className={`z-fp-c-name ${status ? STATUS_CLASS[status] : ''}`}>
        {entry.isSymlink ? LINK_ICON : entry.isDir ? FOLDER_ICON : FILE_ICON}
        <span className="z-fp-text">{entry.name}</span>
      </span>
      {!hidden.has('type') && <span className="z-fp-c-type" title={typeText}>{typeText}</span>}
      {!hidden.has('size') && <span className="z-fp-c-size">{entry.isDir ? '' : formatFileSize(entry.size)}</span>}
      {!hidden.has('modified') && <span className="z-fp-c-mod">{entry.modified ? entry.modified.slice(0, 10) : ''}</span>}
      {!hidden.has('permissions') && (
        // The mode comes from the pane's tooltip host, not the engine: the row's buttons stand over
        // this cell, and a tip of the engine's own, decided before they take the pointer, would
        // stay drawn over theirs.
        <span
          className="z-fp-c-perm"
          title=""
          data-tip={entry.permissions === null ? texts.unknownPermissions : entry.permissions.toString(8).padStart(4, '0')}
        >
          {entry.rwx ?? ''}
        </span>
      )}
    </div>
  );
});
