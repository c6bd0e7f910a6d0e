// One side of the file browser: toolbar, path bar, sortable header, a virtualised list of fixed
// 26 px rows (a folder of 100,000 entries renders only what is in view) and a footer. It knows
// nothing of where the entries come from: the view gives it a path, entries, a selection and
// callbacks, and the pane only reports what the user asked for.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import {
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp, ArrowUpToLine, Bookmark, Columns3, Eye, EyeOff, File, Folder, FolderPlus,
  GitCompare, Link2, Pencil, RefreshCw,
} from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { FileEntry } from '../../core/types';
import { Tooltip } from '../../widgets/tooltip';
import {
  breadcrumbs, canGoBack, canGoForward, compareStatus, formatFileSize, historyVisit, maskToRegExp, typeLabel, visibleEntries,
  type CompareStatus, type History, type SortColumn, type SortDir,
} from './file_logic';

export const ROW_HEIGHT = 26;
export const OVERSCAN = 12;
const BAND_START_PX = 4;
const EDGE_PX = 24;
const AUTOSCROLL_MS = 30;
const RECENT_SHOWN = 8;

export interface FilePaneProps {
  title: string;
  subtitle?: string;
  path: string;
  entries: FileEntry[] | null;
  error: string | null;
  selected: ReadonlySet<string>;
  disabled?: boolean;
  onSelect: (path: string, additive: boolean) => void;
  onSelectRange?: (paths: string[]) => void;
  onRowContextMenu?: (entry: FileEntry, x: number, y: number) => void;
  onTransfer?: () => void;
  onRowDragStart?: (entry: FileEntry, e: MouseEvent) => void;
  compareWith?: FileEntry[] | null;
  bookmarks?: string[];
  onToggleBookmark?: (path: string) => void;
  recent?: string[];
  onOpen: (entry: FileEntry) => void;
  onNavigate: (path: string) => void;
  onUp: () => void;
  canGoUp: boolean;
  onRefresh: () => void;
  onNewFolder: () => void;
  onRename?: (entry: FileEntry) => void;
  onDelete?: (entry: FileEntry) => void;
  rowActions?: (entry: FileEntry) => ReactNode;
  /** Marks the pane for the view's drag between panes. */
  side?: string;
  highlight?: boolean;
}

const OPTIONAL_COLUMNS = ['type', 'size', 'modified', 'permissions'] as const;
type OptionalColumn = (typeof OPTIONAL_COLUMNS)[number];
const STATUS_CLASS: Record<CompareStatus, string> = {
  'only-here': 'z-fp-cmp-info', newer: 'z-fp-cmp-ok', older: 'z-fp-cmp-warn', different: 'z-fp-cmp-warn', same: '',
};
const STATUS_KEY: Record<CompareStatus, string> = {
  'only-here': 'compareStatus.onlyHere', newer: 'compareStatus.newer', older: 'compareStatus.older',
  different: 'compareStatus.different', same: 'compareStatus.same',
};

interface Band {
  startX: number;
  startY: number; // list-content coordinates
  x: number;
  y: number;
  clientY: number;
  drawn: boolean;
  base: string[];
}

export function FilePane(p: FilePaneProps) {
  const { t } = useTranslation('filePane');
  const [filter, setFilter] = useState('');
  const [showDot, setShowDot] = useState(true);
  const [hidden, setHidden] = useState<ReadonlySet<OptionalColumn>>(new Set());
  const [sort, setSort] = useState<SortColumn>('name');
  const [dir, setDir] = useState<SortDir>('asc');
  const [focused, setFocused] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [history, setHistory] = useState<History>({ stack: [], index: -1 });
  const [menu, setMenu] = useState<'places' | 'columns' | null>(null);
  const [mask, setMask] = useState<string | null>(null);
  const [editPath, setEditPath] = useState<string | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const [band, setBand] = useState<Band | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const rows = useMemo(
    () => visibleEntries(p.entries, { filter, showDotfiles: showDot, sort, dir }),
    [p.entries, filter, showDot, sort, dir],
  );
  const other = useMemo(() => (p.compareWith ? new Map(p.compareWith.map((e) => [e.name, e])) : null), [p.compareWith]);
  const live = !p.disabled && rows.length > 0;

  // A new folder: history, and a fresh filter, focus and scroll.
  useEffect(() => {
    if (!p.path) return;
    setHistory((h) => historyVisit(h, p.path));
    setFilter('');
    setFocused(null);
    setAnchor(null);
    if (listRef.current) listRef.current.scrollTop = 0;
    setScrollTop(0);
  }, [p.path]);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    setViewHeight(el.clientHeight);
    if (typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver(() => setViewHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: globalThis.MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [menu]);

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

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    const take = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.key === 'Escape') {
      setFilter('');
      return;
    }
    if (!live) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const focusIdx = indexOf(focused);
    const focusRow = focusIdx >= 0 ? rows[focusIdx] : null;
    // The row's own menu by keyboard, beside the focused row (the engine's menu never shows).
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      take();
      if (!focusRow || !p.onRowContextMenu) return;
      if (!p.selected.has(focusRow.path)) p.onSelect(focusRow.path, false);
      scrollToRow(focusIdx);
      const box = e.currentTarget.getBoundingClientRect();
      const top = box.top + (focusIdx + 1) * ROW_HEIGHT - e.currentTarget.scrollTop;
      p.onRowContextMenu(focusRow, box.left + 24, Math.min(top, box.bottom));
      return;
    }
    if (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      take();
      if (e.key === 'ArrowLeft') back();
      else forward();
      return;
    }
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        take();
        const down = e.key === 'ArrowDown';
        const next = focusIdx < 0 ? (down ? 0 : rows.length - 1) : Math.max(0, Math.min(rows.length - 1, focusIdx + (down ? 1 : -1)));
        const to = rows[next].path;
        if (e.shiftKey) {
          const from = indexOf(anchor) >= 0 ? indexOf(anchor) : focusIdx >= 0 ? focusIdx : next;
          reportRange(rangePaths(from, next));
        }
        setFocused(to);
        setAnchor(to);
        scrollToRow(next);
        return;
      }
      case 'Enter':
        take();
        if (focusRow) p.onOpen(focusRow);
        return;
      case 'Backspace':
        take();
        p.onUp();
        return;
      case 'Insert': {
        take();
        const i = focusIdx < 0 ? 0 : focusIdx;
        p.onSelect(rows[i].path, true);
        const n = Math.min(rows.length - 1, i + 1);
        setFocused(rows[n].path);
        setAnchor(rows[n].path);
        scrollToRow(n);
        return;
      }
      case '*':
        take();
        reportRange(rows.filter((r) => !p.selected.has(r.path)).map((r) => r.path));
        return;
      case '+':
        take();
        setMask('*.');
        return;
      case 'F2':
        take();
        if (focusRow) p.onRename?.(focusRow);
        return;
      case 'F5':
        take();
        p.onTransfer?.();
        return;
      case 'F7':
        take();
        p.onNewFolder();
        return;
      case 'F8':
      case 'Delete':
        take();
        if (focusRow) p.onDelete?.(focusRow);
        return;
    }
    if (ctrl && (e.key === 'a' || e.key === 'A')) {
      take();
      reportRange(rows.map((r) => r.path));
    } else if (ctrl && (e.key === 'r' || e.key === 'R')) {
      take();
      p.onRefresh();
    }
  };

  const clickRow = (entry: FileEntry, e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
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

  // ---- rubber band
  const bandRef = useRef<Band | null>(null);
  bandRef.current = band;
  const bandPaths = (b: Band) => {
    const top = Math.min(b.startY, b.y);
    const bottom = Math.max(b.startY, b.y);
    const from = Math.max(0, Math.floor(top / ROW_HEIGHT));
    const to = Math.min(rows.length - 1, Math.floor(bottom / ROW_HEIGHT));
    const picked = to >= from ? rows.slice(from, to + 1).map((r) => r.path) : [];
    return [...new Set([...b.base, ...picked])];
  };
  const liveBand = useRef({ bandPaths, reportRange });
  liveBand.current = { bandPaths, reportRange };

  const startBand = (e: MouseEvent) => {
    const el = listRef.current;
    if (!el || !live) return;
    const r = el.getBoundingClientRect();
    const y = e.clientY - r.top + el.scrollTop;
    const x = e.clientX - r.left;
    const base = e.ctrlKey || e.metaKey ? [...p.selected] : [];
    setBand({ startX: x, startY: y, x, y, clientY: e.clientY, drawn: false, base });
  };

  useEffect(() => {
    if (!band) return;
    const el = listRef.current!;
    const move = (e: globalThis.MouseEvent) => {
      const b = bandRef.current;
      if (!b) return;
      if (e.buttons === 0) return end();
      const r = el.getBoundingClientRect();
      const x = e.clientX - r.left;
      const y = e.clientY - r.top + el.scrollTop;
      const drawn = b.drawn || Math.abs(x - b.startX) >= BAND_START_PX || Math.abs(y - b.startY) >= BAND_START_PX;
      const next = { ...b, x, y, clientY: e.clientY, drawn };
      setBand(next);
      if (drawn) liveBand.current.reportRange(liveBand.current.bandPaths(next));
    };
    const end = () => {
      const b = bandRef.current;
      setBand(null);
      if (b?.drawn) el.focus();
    };
    const onBlur = (e: FocusEvent) => {
      if (e.target === window) end();
    };
    const timer = setInterval(() => {
      const b = bandRef.current;
      if (!b?.drawn) return;
      const r = el.getBoundingClientRect();
      let step = 0;
      if (b.clientY < r.top + EDGE_PX) step = -Math.min(EDGE_PX, r.top + EDGE_PX - b.clientY);
      else if (b.clientY > r.bottom - EDGE_PX) step = Math.min(EDGE_PX, b.clientY - (r.bottom - EDGE_PX));
      if (step === 0) return;
      const before = el.scrollTop;
      el.scrollTop = before + step;
      const moved = el.scrollTop - before;
      if (moved === 0) return;
      const next = { ...b, y: b.y + moved };
      setBand(next);
      liveBand.current.reportRange(liveBand.current.bandPaths(next));
    }, AUTOSCROLL_MS);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', end);
    window.addEventListener('blur', onBlur, true);
    return () => {
      clearInterval(timer);
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', end);
      window.removeEventListener('blur', onBlur, true);
    };
    // The listeners live while a band does; they read the latest band through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [band !== null]);

  // ---- rendering
  const sortBy = (col: SortColumn) => {
    if (col === sort) setDir(dir === 'asc' ? 'desc' : 'asc');
    else {
      setSort(col);
      setDir('asc');
    }
  };
  const shown = (c: OptionalColumn) => !hidden.has(c);
  const saved = !!p.bookmarks?.includes(p.path);
  const dis = !!p.disabled;
  const total = p.entries?.length ?? 0;
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN);

  const tool = (label: string, aria: string, onClick: () => void, icon: ReactNode, disabled = dis, extra?: string) => (
    <Tooltip label={label} side="bottom">
      <button type="button" className={`z-fp-tool${extra ? ` ${extra}` : ''}`} aria-label={aria} disabled={disabled} onClick={onClick}>
        {icon}
      </button>
    </Tooltip>
  );

  // Rows are memoised so that a scroll renders only the rows that come into view; their event
  // handlers go through this ref and always see the latest state.
  const handlers = useRef<RowHandlers>(null!);
  handlers.current = {
    click: clickRow,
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
          if (!p.selected.has(entry.path)) clickRow(entry, e);
          p.onRowContextMenu!(entry, e.clientX, e.clientY);
        }
      : null,
  };

  let listBody: ReactNode;
  if (p.error) listBody = <div className="z-fp-msg z-fp-error" role="alert">{p.error}</div>;
  else if (p.entries === null) listBody = <div className="z-fp-msg">{t('list.loading')}</div>;
  else if (p.entries.length === 0) listBody = <div className="z-fp-msg">{t('list.empty')}</div>;
  else if (rows.length === 0) listBody = <div className="z-fp-msg">{t('list.noMatches')}</div>;
  else {
    const slice = rows.slice(first, last);
    listBody = (
      <div className="z-fp-spacer" style={{ height: rows.length * ROW_HEIGHT }}>
        {slice.map((entry, k) => (
          <Row
            key={entry.path}
            entry={entry}
            top={(first + k) * ROW_HEIGHT}
            selected={p.selected.has(entry.path)}
            focused={focused === entry.path}
            status={other ? compareStatus(entry, other) : null}
            hidden={hidden}
            rowActions={p.rowActions}
            h={handlers}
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
    );
  }

  const header = p.entries && p.entries.length > 0 && !p.error && (
    <div className="z-fp-head" role="row">
      {(['name', ...OPTIONAL_COLUMNS] as SortColumn[])
        .filter((c) => c === 'name' || shown(c as OptionalColumn))
        .map((c) => {
          const cap = c[0].toUpperCase() + c.slice(1);
          return (
            <button
              key={c}
              type="button"
              className={`z-fp-c-${c === 'modified' ? 'mod' : c === 'permissions' ? 'perm' : c}`}
              aria-label={t(`columns.sortBy${cap}Aria`, { title: p.title })}
              onClick={() => sortBy(c)}
            >
              {t(c === 'permissions' ? 'columns.perms' : `columns.${c}`)}
              {sort === c && (dir === 'asc' ? <ArrowUp size={11} /> : <ArrowDown size={11} />)}
            </button>
          );
        })}
    </div>
  );

  const footer =
    p.entries === null
      ? '…'
      : (rows.length === total ? t('footer.itemCount', { count: total }) : t('footer.itemsFiltered', { visible: rows.length, count: total })) +
        (p.selected.size > 0 ? ` · ${t('footer.selected', { count: p.selected.size })}` : '');

  const crumbs = breadcrumbs(p.path);
  const recent = (p.recent ?? []).filter((r) => r !== p.path).slice(0, RECENT_SHOWN);

  return (
    <section className={`z-fp${p.highlight ? ' z-fp-target' : ''}`} data-testid="file-pane" data-side={p.side} aria-label={p.title}>
      <div className="z-fp-toolbar">
        <div className="z-fp-titles">
          <span className="z-fp-title">{p.title}</span>
          {p.subtitle && <span className="z-fp-subtitle">{p.subtitle}</span>}
        </div>
        <input
          className="z-field z-fp-filter"
          placeholder={t('toolbar.filterPlaceholder')}
          aria-label={t('toolbar.filterAria', { title: p.title })}
          value={filter}
          disabled={dis}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              setFilter('');
            }
          }}
        />
        {tool(
          showDot ? t('toolbar.hideDotfiles') : t('toolbar.showDotfiles'),
          showDot ? t('toolbar.hideHiddenFilesAria', { title: p.title }) : t('toolbar.showHiddenFilesAria', { title: p.title }),
          () => setShowDot(!showDot),
          showDot ? <Eye size={14} /> : <EyeOff size={14} />,
        )}
        {tool(t('toolbar.back'), t('toolbar.backAria', { title: p.title }), back, <ArrowLeft size={14} />, dis || !canGoBack(history))}
        {tool(t('toolbar.forward'), t('toolbar.forwardAria', { title: p.title }), forward, <ArrowRight size={14} />, dis || !canGoForward(history))}
        {tool(t('toolbar.parentDirectory'), t('toolbar.parentDirectoryAria', { title: p.title }), p.onUp, <ArrowUpToLine size={14} />, dis || !p.canGoUp)}
        {tool(t('toolbar.refresh'), t('toolbar.refreshAria', { title: p.title }), p.onRefresh, <RefreshCw size={14} />)}
        <span className="z-fp-menuwrap" ref={menu ? menuRef : undefined}>
          {p.bookmarks &&
            tool(
              t('toolbar.savedRecentFolders'),
              t('toolbar.savedRecentFoldersAria', { title: p.title }),
              () => setMenu(menu === 'places' ? null : 'places'),
              <Bookmark size={14} fill={saved ? 'currentColor' : 'none'} />,
              dis,
              saved ? 'z-fp-on' : undefined,
            )}
          {menu === 'places' && (
            <div className="z-fp-menu" role="menu">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  p.onToggleBookmark?.(p.path);
                  setMenu(null);
                }}
              >
                {saved ? t('places.removeThisFolder') : t('places.saveThisFolder')}
              </button>
              {(p.bookmarks?.length ?? 0) > 0 && <div className="z-fp-menu-head">{t('places.saved')}</div>}
              {p.bookmarks?.map((b) => (
                <button key={`s${b}`} type="button" role="menuitem" onClick={() => { setMenu(null); p.onNavigate(b); }}>
                  {b}
                </button>
              ))}
              {recent.length > 0 && <div className="z-fp-menu-head">{t('places.recent')}</div>}
              {recent.map((r) => (
                <button key={`r${r}`} type="button" role="menuitem" onClick={() => { setMenu(null); p.onNavigate(r); }}>
                  {r}
                </button>
              ))}
            </div>
          )}
          {menu === 'columns' && (
            <div className="z-fp-menu" role="menu">
              {OPTIONAL_COLUMNS.map((c) => (
                <label key={c} className="z-fp-menu-check">
                  <input
                    type="checkbox"
                    checked={shown(c)}
                    onChange={() => {
                      const next = new Set(hidden);
                      if (next.has(c)) next.delete(c);
                      else next.add(c);
                      setHidden(next);
                    }}
                  />
                  {t(`columns.${c}`)}
                </label>
              ))}
            </div>
          )}
          {p.compareWith &&
            tool(
              t('toolbar.selectMissingNewer'),
              t('toolbar.selectMissingNewerAria', { title: p.title }),
              () => reportRange(rows.filter((r) => ['only-here', 'newer', 'different'].includes(compareStatus(r, other!))).map((r) => r.path)),
              <GitCompare size={14} />,
            )}
          {tool(t('toolbar.columnsButton'), t('toolbar.columnsButtonAria', { title: p.title }), () => setMenu(menu === 'columns' ? null : 'columns'), <Columns3 size={14} />, false)}
        </span>
        {tool(t('toolbar.newFolder'), t('toolbar.newFolderAria', { title: p.title }), p.onNewFolder, <FolderPlus size={14} />)}
      </div>
      <div className="z-fp-pathbar">
        {editPath !== null ? (
          <input
            className="z-field z-fp-pathinput"
            autoFocus
            value={editPath}
            onChange={(e) => setEditPath(e.target.value)}
            onBlur={() => setEditPath(null)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                const to = editPath.trim();
                setEditPath(null);
                if (to) p.onNavigate(to);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                setEditPath(null);
              }
            }}
          />
        ) : (
          <nav className="z-fp-crumbs">
            {crumbs.map((c, i) => (
              <span key={c.path}>
                {i > 0 && <span className="z-fp-crumb-sep">›</span>}
                <button type="button" className="z-fp-crumb" disabled={dis} onClick={() => p.onNavigate(c.path)}>
                  {c.label}
                </button>
              </span>
            ))}
          </nav>
        )}
        {editPath === null &&
          tool(t('toolbar.typeAPath'), t('toolbar.typeAPathAria', { title: p.title }), () => setEditPath(p.path), <Pencil size={12} />)}
      </div>
      {mask !== null && (
        <div className="z-fp-mask">
          <span>{t('mask.label')}</span>
          <input
            className="z-field"
            autoFocus
            placeholder="*.log"
            value={mask}
            onChange={(e) => setMask(e.target.value)}
            onBlur={() => setMask(null)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                const re = maskToRegExp(mask);
                reportRange(rows.filter((r) => re.test(r.name)).map((r) => r.path));
                setMask(null);
                listRef.current?.focus();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                setMask(null);
                listRef.current?.focus();
              }
            }}
          />
          <span className="z-fp-hint">{t('mask.hint')}</span>
        </div>
      )}
      {header}
      <div
        ref={listRef}
        className="z-fp-list"
        role="grid"
        aria-label={p.title}
        tabIndex={0}
        data-testid="file-list"
        onKeyDown={onKey}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        onMouseDown={(e) => {
          if (e.button === 0) startBand(e);
        }}
      >
        {listBody}
      </div>
      <div className="z-fp-footer" data-testid="pane-footer">
        {footer}
      </div>
    </section>
  );
}

interface RowHandlers {
  click: (entry: FileEntry, e: MouseEvent) => void;
  open: (entry: FileEntry) => void;
  mouseDown: (entry: FileEntry, e: MouseEvent) => void;
  contextMenu: ((entry: FileEntry, e: MouseEvent) => void) | null;
}

interface RowProps {
  entry: FileEntry;
  top: number;
  selected: boolean;
  focused: boolean;
  status: CompareStatus | null;
  hidden: ReadonlySet<OptionalColumn>;
  rowActions?: (entry: FileEntry) => ReactNode;
  h: { current: RowHandlers };
}

const Row = memo(function Row({ entry, top, selected, focused, status, hidden, rowActions, h }: RowProps) {
  const { t } = useTranslation('filePane');
  const time = entry.modified ? entry.modified.replace('T', ' ').replace('Z', '') : null;
  const tip = [entry.name, time, status ? t(STATUS_KEY[status]) : null].filter(Boolean).join('\n');
  const label = typeLabel(entry);
  const typeText = label === 'Link' ? t('columns.link') : label === 'Folder' ? t('columns.folder') : label === 'File' ? t('columns.file') : label;
  const cls = ['z-fp-row'];
  if (selected) cls.push('z-fp-sel');
  if (focused) cls.push('z-fp-focus');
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
      <span className={`z-fp-c-name ${status ? STATUS_CLASS[status] : ''}`}>
        {entry.isSymlink ? <Link2 size={13} /> : entry.isDir ? <Folder size={13} className="z-fp-dir" /> : <File size={13} />}
        <span className="z-fp-text">{entry.name}</span>
      </span>
      {!hidden.has('type') && <span className="z-fp-c-type">{typeText}</span>}
      {!hidden.has('size') && <span className="z-fp-c-size">{entry.isDir ? '' : formatFileSize(entry.size)}</span>}
      {!hidden.has('modified') && <span className="z-fp-c-mod">{entry.modified ? entry.modified.slice(0, 10) : ''}</span>}
      {!hidden.has('permissions') && (
        <span
          className="z-fp-c-perm"
          title={entry.permissions === null ? t('columns.unknownPermissions') : entry.permissions.toString(8).padStart(4, '0')}
        >
          {entry.rwx ?? ''}
        </span>
      )}
      {rowActions && <span className="z-fp-actions">{rowActions(entry)}</span>}
    </div>
  );
});
