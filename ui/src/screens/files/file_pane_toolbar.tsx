// The bars above a file pane's list: the toolbar (titles, filter, hidden files, back, forward, up,
// refresh, the places and columns menus, select missing or newer, new folder), the path bar
// (breadcrumbs, or a typed path) and the selection mask opened with "+".
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  ArrowLeft, ArrowRight, ArrowUpToLine, Bookmark, Columns3, Eye, EyeOff, FolderPlus, GitCompare, Pencil, RefreshCw,
} from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { coverTips } from '../../widgets/tooltip';
import { breadcrumbs, canGoBack, canGoForward, compareStatus, maskToRegExp } from './file_logic';
import type { FilePaneState } from './file_pane_state';
import { OPTIONAL_COLUMNS, type FilePaneProps } from './file_pane_types';

const RECENT_SHOWN = 8;

type Translate = (key: string, opts?: Record<string, unknown>) => string;

/** The toolbar's texts, looked up once per pane rather than on each of its renders. */
function toolbarTexts(t: Translate, paneTitle: string) {
  const title = { title: paneTitle };
  const keys = [
    'filterPlaceholder', 'hideDotfiles', 'showDotfiles', 'back', 'forward', 'parentDirectory', 'refresh', 'savedRecentFolders',
    'selectMissingNewer', 'columnsButton', 'newFolder',
  ] as const;
  const arias = [
    'filterAria', 'hideHiddenFilesAria', 'showHiddenFilesAria', 'backAria', 'forwardAria', 'parentDirectoryAria', 'refreshAria',
    'savedRecentFoldersAria', 'selectMissingNewerAria', 'columnsButtonAria', 'newFolderAria',
  ] as const;
  return {
    ...(Object.fromEntries(keys.map((k) => [k, t(`toolbar.${k}`)])) as Record<(typeof keys)[number], string>),
    ...(Object.fromEntries(arias.map((k) => [k, t(`toolbar.${k}`, title)])) as Record<(typeof arias)[number], string>),
  };
}

// Its tooltip is drawn by the pane's tooltip host.
function Tool({ label, aria, onClick, disabled, extra, children }: {
  label: string;
  aria: string;
  onClick: () => void;
  disabled: boolean;
  extra?: string;
  children: ReactNode;
}) {
  return (
    <button type="button" className={`z-fp-tool${extra ? ` ${extra}` : ''}`} aria-label={aria} data-tip={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export function PaneToolbar({ p, s }: { p: FilePaneProps; s: FilePaneState }) {
  const { t } = useTranslation('filePane');
  const [menu, setMenu] = useState<'places' | 'columns' | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuBoxRef = useRef<HTMLDivElement>(null);
  const dis = !!p.disabled;
  const x = useMemo(() => toolbarTexts(t, p.title), [t, p.title]);
  const saved = !!p.bookmarks?.includes(p.path);
  const recent = (p.recent ?? []).filter((r) => r !== p.path).slice(0, RECENT_SHOWN);

  // An open menu keeps the toolbar's tips off itself, as the page's other menus do.
  useEffect(() => (menu && menuBoxRef.current ? coverTips(menuBoxRef.current) : undefined), [menu]);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: globalThis.MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [menu]);

  const go = (path: string) => {
    setMenu(null);
    p.onNavigate(path);
  };

  return (
    <div className="z-fp-toolbar">
      <div className="z-fp-titles">
        <span className="z-fp-title" title={p.title}>
          {p.title}
        </span>
        {p.subtitle && <span className="z-fp-subtitle">{p.subtitle}</span>}
      </div>
      <input
        className="z-field z-fp-filter"
        placeholder={x.filterPlaceholder}
        aria-label={x.filterAria}
        value={s.filter}
        disabled={dis}
        onChange={(e) => s.setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            s.setFilter('');
          } else if (e.key === 'ArrowDown' && s.rows.length > 0) {
            // Into the filtered rows, on the focused one if the filter kept it, else the first.
            e.preventDefault();
            s.listRef.current?.focus();
            s.focusRow(Math.max(0, s.indexOf(s.focused)));
          }
        }}
      />
      <Tool
        label={s.showDot ? x.hideDotfiles : x.showDotfiles}
        aria={s.showDot ? x.hideHiddenFilesAria : x.showHiddenFilesAria}
        onClick={() => s.setShowDot(!s.showDot)}
        disabled={dis}
      >
        {s.showDot ? <Eye size={14} /> : <EyeOff size={14} />}
      </Tool>
      <Tool label={x.back} aria={x.backAria} onClick={s.back} disabled={dis || !canGoBack(s.history)}>
        <ArrowLeft size={14} />
      </Tool>
      <Tool label={x.forward} aria={x.forwardAria} onClick={s.forward} disabled={dis || !canGoForward(s.history)}>
        <ArrowRight size={14} />
      </Tool>
      <Tool label={x.parentDirectory} aria={x.parentDirectoryAria} onClick={p.onUp} disabled={dis || !p.canGoUp}>
        <ArrowUpToLine size={14} />
      </Tool>
      <Tool label={x.refresh} aria={x.refreshAria} onClick={p.onRefresh} disabled={dis}>
        <RefreshCw size={14} />
      </Tool>
      <span className="z-fp-menuwrap" ref={menu ? menuRef : undefined}>
        {p.bookmarks && (
          <Tool
            label={x.savedRecentFolders}
            aria={x.savedRecentFoldersAria}
            onClick={() => setMenu(menu === 'places' ? null : 'places')}
            disabled={dis}
            extra={saved ? 'z-fp-on' : undefined}
          >
            <Bookmark size={14} fill={saved ? 'currentColor' : 'none'} />
          </Tool>
        )}
        {menu === 'places' && (
          <div className="z-fp-menu" role="menu" ref={menuBoxRef}>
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
              <button key={`s${b}`} type="button" role="menuitem" onClick={() => go(b)}>
                {b}
              </button>
            ))}
            {recent.length > 0 && <div className="z-fp-menu-head">{t('places.recent')}</div>}
            {recent.map((r) => (
              <button key={`r${r}`} type="button" role="menuitem" onClick={() => go(r)}>
                {r}
              </button>
            ))}
          </div>
        )}
        {menu === 'columns' && (
          <div className="z-fp-menu" role="menu" ref={menuBoxRef}>
            {OPTIONAL_COLUMNS.map((c) => (
              <label key={c} className="z-fp-menu-check">
                <input type="checkbox" checked={!s.hidden.has(c)} onChange={() => s.toggleColumn(c)} />
                {t(`columns.${c}`)}
              </label>
            ))}
          </div>
        )}
        {p.compareWith && (
          <Tool
            label={x.selectMissingNewer}
            aria={x.selectMissingNewerAria}
            onClick={() => s.reportRange(s.rows.filter((r) => ['only-here', 'newer', 'different'].includes(compareStatus(r, s.other!))).map((r) => r.path))}
            disabled={dis}
          >
            <GitCompare size={14} />
          </Tool>
        )}
        <Tool
          label={x.columnsButton}
          aria={x.columnsButtonAria}
          onClick={() => setMenu(menu === 'columns' ? null : 'columns')}
          disabled={false}
        >
          <Columns3 size={14} />
        </Tool>
      </span>
      <Tool label={x.newFolder} aria={x.newFolderAria} onClick={p.onNewFolder} disabled={dis}>
        <FolderPlus size={14} />
      </Tool>
    </div>
  );
}

export function PathBar({ p, s }: { p: FilePaneProps; s: FilePaneState }) {
  const { t } = useTranslation('filePane');
  const { editPath, setEditPath } = s;
  const dis = !!p.disabled;
  return (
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
          {breadcrumbs(p.path).map((c, i) => (
            <span key={c.path}>
              {i > 0 && <span className="z-fp-crumb-sep">›</span>}
              <button type="button" className="z-fp-crumb" disabled={dis} onClick={() => p.onNavigate(c.path)}>
                {c.label}
              </button>
            </span>
          ))}
        </nav>
      )}
      {editPath === null && (
        <Tool label={t('toolbar.typeAPath')} aria={t('toolbar.typeAPathAria', { title: p.title })} onClick={() => setEditPath(p.path)} disabled={dis}>
          <Pencil size={12} />
        </Tool>
      )}
    </div>
  );
}

export function MaskBar({ s }: { s: FilePaneState }) {
  const { t } = useTranslation('filePane');
  const { mask, setMask } = s;
  if (mask === null) return null;
  const close = () => {
    setMask(null);
    s.listRef.current?.focus();
  };
  return (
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
            s.reportRange(s.rows.filter((r) => re.test(r.name)).map((r) => r.path));
            close();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            close();
          }
        }}
      />
      <span className="z-fp-hint">{t('mask.hint')}</span>
    </div>
  );
}
