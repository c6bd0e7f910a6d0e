// The state of one file pane: filter, hidden files, columns, sort, the focused row and the anchor
// of a range, the folder history, the selection mask and typed path, and the list's scroll. It
// turns clicks and ranges into the selection callbacks the pane's owner gave it.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { FileEntry } from '../../core/types';
import { canGoBack, canGoForward, historyVisit, visibleEntries, type History, type SortColumn, type SortDir } from './file_logic';
import { ROW_HEIGHT, type FilePaneProps, type OptionalColumn } from './file_pane_types';

export type Clicked = { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean };

export function useFilePaneState(p: FilePaneProps) {
  const [filter, setFilter] = useState('');
  const [showDot, setShowDot] = useState(true);
  const [hidden, setHidden] = useState<ReadonlySet<OptionalColumn>>(new Set());
  const [sort, setSort] = useState<SortColumn>('name');
  const [dir, setDir] = useState<SortDir>('asc');
  const [focused, setFocused] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [history, setHistory] = useState<History>({ stack: [], index: -1 });
  const [mask, setMask] = useState<string | null>(null);
  const [editPath, setEditPath] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const rows = useMemo(
    () => visibleEntries(p.entries, { filter, showDotfiles: showDot, sort, dir }),
    [p.entries, filter, showDot, sort, dir],
  );
  const other = useMemo(() => (p.compareWith ? new Map(p.compareWith.map((e) => [e.name, e])) : null), [p.compareWith]);
  const live = !p.disabled && rows.length > 0;

  // A new folder: history, and a fresh filter, focus and scroll. The first folder finds the
  // list at the top (nothing was listed to scroll), and writing the scroll position would force
  // a layout of the whole page in the middle of the pane's first render.
  const shownPath = useRef('');
  useEffect(() => {
    if (!p.path) return;
    setHistory((h) => historyVisit(h, p.path));
    setFilter('');
    setFocused(null);
    setAnchor(null);
    if (shownPath.current && listRef.current) listRef.current.scrollTop = 0;
    shownPath.current = p.path;
  }, [p.path]);

  const reportRange = (paths: string[]) => {
    if (p.onSelectRange) p.onSelectRange(paths);
    else for (const path of paths) p.onSelect(path, true);
  };
  const indexOf = (path: string | null) => (path === null ? -1 : rows.findIndex((r) => r.path === path));
  const rangePaths = (a: number, b: number) => rows.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => r.path);

  const scrollToRow = (i: number) => {
    const el = listRef.current;
    if (!el) return;
    const top = i * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  };
  /** Focus, and the anchor of the next range, on row `i`, scrolled into view. */
  const focusRow = (i: number) => {
    setFocused(rows[i].path);
    setAnchor(rows[i].path);
    scrollToRow(i);
  };

  const back = () => {
    if (!canGoBack(history)) return;
    const h = { ...history, index: history.index - 1 };
    setHistory(h);
    p.onNavigate(h.stack[h.index]);
  };
  const forward = () => {
    if (!canGoForward(history)) return;
    const h = { ...history, index: history.index + 1 };
    setHistory(h);
    p.onNavigate(h.stack[h.index]);
  };

  const clickRow = (entry: FileEntry, e: Clicked) => {
    listRef.current?.focus();
    setFocused(entry.path);
    const i = indexOf(entry.path);
    if (e.shiftKey) {
      const a = indexOf(anchor);
      reportRange(rangePaths(a >= 0 ? a : i, i));
      return;
    }
    p.onSelect(entry.path, e.ctrlKey || e.metaKey);
    setAnchor(entry.path);
  };

  const sortBy = (col: SortColumn) => {
    if (col === sort) setDir(dir === 'asc' ? 'desc' : 'asc');
    else {
      setSort(col);
      setDir('asc');
    }
  };
  const toggleColumn = (c: OptionalColumn) => {
    const next = new Set(hidden);
    if (next.has(c)) next.delete(c);
    else next.add(c);
    setHidden(next);
  };

  return {
    filter, setFilter, showDot, setShowDot, hidden, toggleColumn, sort, dir, sortBy, focused, anchor, history, back, forward,
    mask, setMask, editPath, setEditPath, listRef, rows, other, live,
    reportRange, indexOf, rangePaths, scrollToRow, focusRow, clickRow,
  };
}

export type FilePaneState = ReturnType<typeof useFilePaneState>;
