// The browse tool of a database target: databases as a tree whose tables load on demand, and for
// the selected table a preview of its rows or its columns. Each kind of load applies only the
// answer of its latest request; listing the databases again drops everything under way.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ChevronDown, ChevronRight, Database, RefreshCw, Table } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { useSettings } from '../../core/settings';
import { notify } from '../../core/toasts';
import type { ColumnInfo, DbTarget, QueryResult, TableDescription } from '../../core/types';
import { Button, Select, TextInput } from '../../widgets/controls';
import { IconButton } from '../../widgets/icon_button';
import {
  FILTER_FROM, LatestRequest, ROWS_PER_FETCH, clampTreeWidth, databaseItemKey, filterTables, previewNotice, readLastLocation,
  runLatest, tableItemKey, tableKey, treeKeyAction, visibleTreeItems, writeLastLocation, type DatabaseState, type TreeItem,
} from './browse_logic';
import { ResultGrid } from './result_grid';

export interface BrowsePanelProps {
  target: DbTarget;
  visible: boolean;
  databases: string[];
  onDatabasesLoaded: (names: string[]) => void;
  onVersionDetected: (version: string) => void;
  /** Counts the changes of the target's logins; a change lists the databases again when the
   *  last listing failed or is still under way, since it ran with the old login. */
  loginChanges?: number;
}

interface Selection {
  database: string;
  table: string;
}

interface Column {
  name: string;
  dataType: string;
  nullable: boolean;
  presence?: number;
}

const asColumn = (c: ColumnInfo): Column => ({
  name: String(c.name ?? ''),
  dataType: String(c.dataType ?? ''),
  nullable: c.nullable === true,
  presence: typeof c.presence === 'number' ? c.presence : undefined,
});

export function BrowsePanel({ target, visible, databases, onDatabasesLoaded, onVersionDetected, loginChanges = 0 }: BrowsePanelProps) {
  const core = useCore();
  const { t } = useTranslation('dbBrowse');
  const storedWidth = useSettings((s) => s.dbTreeWidth);
  const [busy, setBusy] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [tables, setTables] = useState<Record<string, string[]>>({});
  const [loadingDb, setLoadingDb] = useState<string | null>(null);
  // Each open database's table filter; it goes when its database closes.
  const [filters, setFilters] = useState<Record<string, string>>({});
  const [selected, setSelected] = useState<Selection | null>(null);
  const [tab, setTab] = useState<'data' | 'columns'>('data');
  const [limit, setLimit] = useState<number>(100);
  const [data, setData] = useState<Record<string, QueryResult>>({});
  const [descs, setDescs] = useState<Record<string, TableDescription>>({});
  const [rtt, setRtt] = useState<number | null>(null);
  const [dataLoading, setDataLoading] = useState(false);
  const [descLoading, setDescLoading] = useState(false);
  const [dataError, setDataError] = useState<string | null>(null);
  const [descError, setDescError] = useState<string | null>(null);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  // The tree item that is the tree's one Tab stop (the last one focused).
  const [focusItem, setFocusItem] = useState<TreeItem | null>(null);
  const treeRef = useRef<HTMLUListElement>(null);
  const latest = useRef({ tables: new LatestRequest(), data: new LatestRequest(), descs: new LatestRequest() });
  // Database listings: only the latest one applies its answer; `listing` counts those under way.
  const lists = useRef(new LatestRequest());
  const listing = useRef(0);
  const firstShown = useRef(false);
  const redis = target.engine === 'redis';
  const mongo = target.engine === 'mongodb';

  const loadData = (sel: Selection, rows: number) => {
    setDataLoading(true);
    const started = performance.now();
    return runLatest(latest.current.data, () => core.dbopsTableData(target.id, sel.database, sel.table, rows), (o) => {
      if (o.ok) {
        setRtt(performance.now() - started);
        setData((d) => ({ ...d, [tableKey(sel.database, sel.table)]: o.value }));
      } else setDataError(errorText(o.error));
      setDataLoading(false);
    });
  };

  const loadDescription = (sel: Selection) => {
    setDescLoading(true);
    return runLatest(latest.current.descs, () => core.dbopsDescribeTable(target.id, sel.database, sel.table), (o) => {
      if (o.ok) setDescs((d) => ({ ...d, [tableKey(sel.database, sel.table)]: o.value }));
      else setDescError(errorText(o.error));
      setDescLoading(false);
    });
  };

  const loadTables = (database: string) => {
    setLoadingDb(database);
    return runLatest(latest.current.tables, () => core.dbopsListTables(target.id, database), (o) => {
      if (o.ok) setTables((m) => ({ ...m, [database]: o.value }));
      else notify.error(o.error);
      setLoadingDb(null);
    });
  };

  const listDatabases = async (quiet = false): Promise<string[] | null> => {
    if (!quiet) setBusy(true);
    const still = lists.current.start();
    listing.current++;
    try {
      const names = await core.dbopsListDatabases(target.id);
      if (!still()) return null;
      onDatabasesLoaded(names);
      setListError(null);
      for (const l of Object.values(latest.current)) l.bump();
      setTables({});
      setData({});
      setDescs({});
      setExpanded(new Set());
      setFilters({});
      setSelected(null);
      setLoadingDb(null);
      setDataLoading(false);
      setDescLoading(false);
      return names;
    } catch (e) {
      if (still()) setListError(errorText(e));
      return null;
    } finally {
      listing.current--;
      if (!quiet) setBusy(false);
    }
  };

  useEffect(() => {
    if (loginChanges === 0 || (listError === null && listing.current === 0)) return;
    setListError(null);
    void listDatabases();
    // Only a change of the logins lists again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loginChanges]);

  // The first time the panel is shown with nothing listed yet: list, then reopen the last table.
  useEffect(() => {
    if (!visible || firstShown.current || databases.length > 0) return;
    firstShown.current = true;
    void (async () => {
      const names = await listDatabases(true);
      const last = readLastLocation(target.id);
      if (!names || !last || !names.includes(last.database)) return;
      setExpanded(new Set([last.database]));
      let list: string[];
      try {
        list = await core.dbopsListTables(target.id, last.database);
      } catch {
        return;
      }
      setTables((m) => ({ ...m, [last.database]: list }));
      if (last.table !== null && list.includes(last.table)) {
        const sel = { database: last.database, table: last.table };
        setSelected(sel);
        setTab('data');
        setDataError(null);
        void loadData(sel, limit);
      }
    })();
    // Once per panel, when it first becomes visible.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible]);

  const detectVersion = async () => {
    setBusy(true);
    try {
      onVersionDetected(await core.dbopsDetectVersion(target.id));
    } catch (e) {
      notify.error(e);
    } finally {
      setBusy(false);
    }
  };

  const toggle = (db: string) => {
    if (expanded.has(db)) {
      close(db);
      return;
    }
    setExpanded((s) => new Set(s).add(db));
    if (!tables[db]) void loadTables(db);
  };

  const reloadTables = (db: string) => {
    setTables((m) => {
      const n = { ...m };
      delete n[db];
      return n;
    });
    setExpanded((s) => new Set(s).add(db));
    void loadTables(db);
  };

  const close = (db: string) => {
    setExpanded((s) => {
      const n = new Set(s);
      n.delete(db);
      return n;
    });
    setFilters((f) => {
      const n = { ...f };
      delete n[db];
      return n;
    });
  };

  const items = useMemo(() => visibleTreeItems(databases, expanded, tables, loadingDb, filters), [databases, expanded, tables, loadingDb, filters]);
  // The Tab stop: the last focused item while it is shown, else its database, else the selected
  // table, else the first database.
  const tabStop = (() => {
    const shown = (key: string) => items.some((i) => i.key === key);
    const candidates = [
      focusItem && (focusItem.table === null ? databaseItemKey(focusItem.database) : tableItemKey(focusItem.database, focusItem.table)),
      focusItem && databaseItemKey(focusItem.database),
      selected && tableItemKey(selected.database, selected.table),
    ];
    return candidates.find((k): k is string => !!k && shown(k)) ?? items[0]?.key;
  })();
  const dbState = (db: string): DatabaseState =>
    !expanded.has(db) ? 'closed' : tables[db] || loadingDb === db ? 'open' : 'unlisted';

  /** Moves the keyboard focus to a shown item and brings its row into view. */
  const focusTreeItem = (key: string) => {
    const el = [...(treeRef.current?.querySelectorAll<HTMLElement>('[role="treeitem"]') ?? [])].find((e) => e.dataset.key === key);
    if (!el) return;
    el.focus({ preventScroll: true });
    // A database's item holds its tables too: only its own row needs to be seen.
    const row = el.querySelector<HTMLElement>(':scope > .z-db-node') ?? el;
    row.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  };

  const onTreeKey = (e: KeyboardEvent<HTMLUListElement>) => {
    const el = e.target as HTMLElement;
    if (el.getAttribute('role') !== 'treeitem' || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    if (!['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Enter'].includes(e.key)) return;
    e.preventDefault();
    const action = treeKeyAction(items, items.findIndex((i) => i.key === el.dataset.key), e.key, dbState);
    if (!action) return;
    if (action.kind === 'focus') focusTreeItem(items[action.index].key);
    else if (action.kind === 'open') reloadTables(action.database);
    else if (action.kind === 'close') close(action.database);
    else if (action.item.table === null) toggle(action.item.database);
    else select({ database: action.item.database, table: action.item.table });
  };

  const onTreeFocus = (e: React.FocusEvent<HTMLUListElement>) => {
    const key = (e.target as HTMLElement).getAttribute('role') === 'treeitem' ? (e.target as HTMLElement).dataset.key : undefined;
    const item = key === undefined ? undefined : items.find((i) => i.key === key);
    if (item) setFocusItem(item);
  };

  const showData = (sel: Selection) => {
    setTab('data');
    setDataError(null);
    if (!data[tableKey(sel.database, sel.table)]) void loadData(sel, limit);
  };

  const showColumns = (sel: Selection) => {
    setTab('columns');
    setDescError(null);
    if (!descs[tableKey(sel.database, sel.table)]) void loadDescription(sel);
  };

  const select = (sel: Selection) => {
    setSelected(sel);
    writeLastLocation(target.id, sel);
    showData(sel);
  };

  const reloadTable = () => {
    if (!selected) return;
    const key = tableKey(selected.database, selected.table);
    setData((d) => {
      const n = { ...d };
      delete n[key];
      return n;
    });
    setDescs((d) => {
      const n = { ...d };
      delete n[key];
      return n;
    });
    if (tab === 'data') {
      setDataError(null);
      void loadData(selected, limit);
    } else {
      setDescError(null);
      void loadDescription(selected);
    }
  };

  const changeLimit = (rows: number) => {
    setLimit(rows);
    if (!selected) return;
    setData({});
    setDataError(null);
    void loadData(selected, rows);
  };

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startW = storedWidth;
    let live: number | null = null;
    const move = (m: MouseEvent) => {
      live = clampTreeWidth(startW + m.clientX - startX);
      setDragWidth(live);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      if (live !== null) useSettings.getState().update({ dbTreeWidth: live });
      setDragWidth(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const body = () => {
    if (listError)
      return (
        <div>
          <div className="z-box z-box-error" role="alert">
            {listError}
          </div>
          <button type="button" className="z-link-btn" onClick={() => void listDatabases()}>
            {t('browsePanel.retry')}
          </button>
        </div>
      );
    if (databases.length === 0) return <p className="z-db-faint">{busy ? t('browsePanel.loading') : t('browsePanel.nothingLoaded')}</p>;
    if (redis)
      return (
        <ul className="z-db-flat" data-testid="db-flat-list">
          {databases.map((d) => (
            <li key={d}>
              <Database size={14} /> {d}
            </li>
          ))}
        </ul>
      );
    const width = dragWidth ?? clampTreeWidth(storedWidth);
    return (
      <div className="z-db-browse-body">
        <div className="z-db-tree" style={{ width }} data-testid="db-tree">
          <div className="z-db-tree-head z-hover-row">
            <span>{t('browsePanel.databaseCount', { count: databases.length })}</span>
            <IconButton label={t('browsePanel.refreshDatabases')} onClick={() => void listDatabases()}>
              <RefreshCw size={12} />
            </IconButton>
          </div>
          <ul role="tree" aria-label={t('browsePanel.treeAriaLabel')} ref={treeRef} onKeyDown={onTreeKey} onFocus={onTreeFocus}>
            {databases.map((db) => {
              const open = expanded.has(db);
              const list = tables[db];
              const filter = filters[db] ?? '';
              const shown = list ? filterTables(list, filter) : [];
              const key = databaseItemKey(db);
              return (
                // Named by its own row; its tables have names of their own.
                <li key={db} role="treeitem" aria-label={db} data-key={key} tabIndex={tabStop === key ? 0 : -1} aria-expanded={open} aria-selected={false}>
                  <div className="z-db-node z-hover-row" onClick={() => toggle(db)}>
                    {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                    <Database size={13} />
                    <span className="z-db-node-name" title={db}>{db}</span>
                    <IconButton label={t('browsePanel.refreshTables')} tabIndex={-1} onClick={() => reloadTables(db)}>
                      <RefreshCw size={11} />
                    </IconButton>
                  </div>
                  {open && (
                    <ul role="group">
                      {loadingDb === db ? (
                        <li className="z-db-faint z-db-leaf-note">{t('browsePanel.loading')}</li>
                      ) : list && list.length === 0 ? (
                        <li className="z-db-faint z-db-leaf-note">{t('browsePanel.noTables')}</li>
                      ) : list ? (
                        <>
                          {/* Also drawn for a short list while it holds text: a filter in force stays in sight. */}
                          {(list.length >= FILTER_FROM || filter !== '') && (
                            <li className="z-db-filter">
                              <TextInput
                                placeholder={t('browsePanel.filterTables')}
                                aria-label={t('browsePanel.filterTables')}
                                value={filter}
                                onChange={(e) => setFilters((f) => ({ ...f, [db]: e.target.value }))}
                                onKeyDown={(e) => {
                                  // Down goes on into the tables the filter lets through.
                                  if (e.key !== 'ArrowDown' || shown.length === 0) return;
                                  e.preventDefault();
                                  focusTreeItem(tableItemKey(db, shown[0]));
                                }}
                              />
                            </li>
                          )}
                          {shown.length === 0 && <li className="z-db-faint z-db-leaf-note">{t('browsePanel.noMatch')}</li>}
                          {shown.map((tb) => {
                            const sel = selected?.database === db && selected.table === tb;
                            const itemKey = tableItemKey(db, tb);
                            return (
                              <li
                                key={tb}
                                role="treeitem"
                                data-key={itemKey}
                                tabIndex={tabStop === itemKey ? 0 : -1}
                                aria-selected={sel}
                                className={sel ? 'z-db-leaf z-db-leaf-sel' : 'z-db-leaf'}
                                onClick={() => select({ database: db, table: tb })}
                              >
                                <Table size={12} />
                                <span className="z-mono z-db-leaf-name" title={tb}>
                                  {tb}
                                </span>
                              </li>
                            );
                          })}
                        </>
                      ) : null}
                    </ul>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label={t('browsePanel.resizeAriaLabel')}
          aria-valuenow={width}
          className="z-db-sep"
          onMouseDown={startDrag}
        />
        <div className="z-db-detail">{detail()}</div>
      </div>
    );
  };

  const detail = () => {
    if (!selected) return <p className="z-db-center z-db-faint">{t('browsePanel.selectTablePrompt')}</p>;
    const key = tableKey(selected.database, selected.table);
    const retry = (text: string) => (
      <div>
        <div className="z-box z-box-error" role="alert">
          {text}
        </div>
        <button type="button" className="z-link-btn" onClick={reloadTable}>
          {t('browsePanel.retry')}
        </button>
      </div>
    );
    let content;
    if (tab === 'data') {
      const r = data[key];
      if (dataError) content = retry(dataError);
      else if (dataLoading || !r) content = <p className="z-db-faint">{t('browsePanel.loading')}</p>;
      else {
        const kind = previewNotice(r, limit);
        const notice = kind && (
          <p className="z-db-notice" data-testid="preview-notice">
            {t(kind === 'rows' ? 'browsePanel.previewLimit.rows' : 'browsePanel.previewLimit.documents', { limit })}{' '}
            {t('browsePanel.previewLimit.suffix')}
          </p>
        );
        content = <ResultGrid result={r} visible={visible && tab === 'data'} elapsedMs={rtt} emptyMessage={t('browsePanel.noRows')} notice={notice} />;
      }
    } else {
      const d = descs[key];
      if (descError) content = retry(descError);
      else if (descLoading || !d) content = <p className="z-db-faint">{t('browsePanel.loading')}</p>;
      else content = <Columns desc={d} mongo={mongo} />;
    }
    return (
      <>
        <div className="z-db-detail-head z-hover-row">
          <span className="z-mono">
            {selected.database}.{selected.table}
          </span>
          <IconButton label={t('browsePanel.refreshTable')} onClick={reloadTable}>
            <RefreshCw size={12} />
          </IconButton>
        </div>
        <div className="z-db-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'data'} className="z-db-tab" onClick={() => showData(selected)}>
            {t('browsePanel.tabs.data')}
          </button>
          <button type="button" role="tab" aria-selected={tab === 'columns'} className="z-db-tab" onClick={() => showColumns(selected)}>
            {mongo ? t('browsePanel.tabs.fields') : t('browsePanel.tabs.columns')}
          </button>
        </div>
        {content}
      </>
    );
  };

  return (
    <div className="z-db-browse" data-testid="browse-panel">
      <div className="z-db-toolbar">
        <Button size="sm" disabled={busy} onClick={() => void detectVersion()}>
          {t('browsePanel.detectVersion')}
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void listDatabases()}>
          {redis ? t('browsePanel.listDbsRedis') : t('browsePanel.listDatabases')}
        </Button>
        <label className={selected ? 'z-db-rows' : 'z-db-rows z-db-rows-off'} aria-hidden={!selected}>
          {t('browsePanel.rowsPerFetch')}
          <Select value={limit} disabled={!selected} onChange={(e) => changeLimit(Number(e.target.value))} className="z-db-select">
            {ROWS_PER_FETCH.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </Select>
        </label>
      </div>
      {body()}
    </div>
  );
}

function Columns({ desc, mongo }: { desc: TableDescription; mongo: boolean }) {
  const { t } = useTranslation('dbBrowse');
  if (desc.columns.length === 0) return <pre className="z-db-raw">{desc.raw === '' ? t('browsePanel.noData') : desc.raw}</pre>;
  const cols = desc.columns.map(asColumn);
  return (
    <div>
      {mongo && <p className="z-db-faint">{t('browsePanel.columnsTable.sampleNote')}</p>}
      <table className="z-db-cols">
        <thead>
          <tr>
            <th>{t('browsePanel.columnsTable.column')}</th>
            <th>{t('browsePanel.columnsTable.type')}</th>
            <th>{t('browsePanel.columnsTable.nullable')}</th>
            {mongo && <th>{t('browsePanel.columnsTable.presence')}</th>}
          </tr>
        </thead>
        <tbody>
          {cols.map((c, i) => (
            <tr key={i}>
              <td className="z-mono">{c.name}</td>
              <td className="z-mono">{c.dataType}</td>
              <td>{c.nullable ? t('browsePanel.columnsTable.yes') : <span className="z-db-badge">{t('browsePanel.columnsTable.notNull')}</span>}</td>
              {mongo && <td>{c.presence === undefined ? '—' : `${c.presence}%`}</td>}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
