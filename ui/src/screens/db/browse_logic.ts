// The browse panel's rules that need no component: latest-request-wins counters, the remembered
// last table of a target, the preview notice and the tree width.
import { safeStorage } from '../../core/storage';
import type { QueryResult } from '../../core/types';

/** One kind of load where only the latest request may apply its answer. `start` hands out a
 *  check that stays true until another request starts or the counter is bumped. */
export class LatestRequest {
  private n = 0;
  start(): () => boolean {
    const mine = ++this.n;
    return () => this.n === mine;
  }
  bump(): void {
    this.n++;
  }
}

/** Runs one request through `latest`: `apply` sees the outcome only if it is still the latest. */
export async function runLatest<V>(
  latest: LatestRequest,
  work: () => Promise<V>,
  apply: (outcome: { ok: true; value: V } | { ok: false; error: unknown }) => void,
): Promise<void> {
  const still = latest.start();
  let outcome: { ok: true; value: V } | { ok: false; error: unknown };
  try {
    outcome = { ok: true, value: await work() };
  } catch (error) {
    outcome = { ok: false, error };
  }
  if (still()) apply(outcome);
}

export interface LastLocation {
  database: string;
  table: string | null;
}

export const lastLocationKey = (targetId: number) => `zorva.dbLastLocation.${targetId}`;

/** A stored last location, or null when absent, unreadable or without a database. */
export function parseLastLocation(text: string | null): LastLocation | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    const { database, table } = v as { database?: unknown; table?: unknown };
    if (typeof database !== 'string' || database === '') return null;
    return { database, table: typeof table === 'string' ? table : null };
  } catch {
    return null;
  }
}

export const readLastLocation = (targetId: number) => parseLastLocation(safeStorage.getItem(lastLocationKey(targetId)));
export const writeLastLocation = (targetId: number, loc: { database: string; table: string }) =>
  safeStorage.setItem(lastLocationKey(targetId), JSON.stringify(loc));

/** Which preview notice a table's data gets: rows for a grid, documents for raw lines, or none. */
export function previewNotice(r: QueryResult, limit: number): 'rows' | 'documents' | null {
  if (r.columns.length > 0) return r.rows.length >= limit ? 'rows' : null;
  const raw = r.raw.trim();
  return raw !== '' && raw.split('\n').length >= limit ? 'documents' : null;
}

export const TREE_MIN = 160;
export const TREE_MAX = 480;
export const clampTreeWidth = (w: number) => Math.min(TREE_MAX, Math.max(TREE_MIN, Math.round(w)));

export const ROWS_PER_FETCH = [100, 250, 500, 1000] as const;

/** Tables whose name holds the filter, compared without case; a blank filter lists all. */
export function filterTables(tables: readonly string[], filter: string): string[] {
  const f = filter.trim().toLowerCase();
  return f === '' ? [...tables] : tables.filter((n) => n.toLowerCase().includes(f));
}

export const FILTER_FROM = 9;
export const tableKey = (database: string, table: string) => `${database}\u0000${table}`;

/** One item of the database tree as it is shown: a database, or a table under it. */
export interface TreeItem {
  key: string;
  database: string;
  table: string | null;
}

export const databaseItemKey = (database: string) => `d:${database}`;
export const tableItemKey = (database: string, table: string) => `t:${tableKey(database, table)}`;

/** The tree's items in the order they are drawn: each database and, while it is open with its
 *  tables listed, the tables that pass its own filter. */
export function visibleTreeItems(
  databases: readonly string[],
  expanded: ReadonlySet<string>,
  tables: Readonly<Record<string, readonly string[]>>,
  loadingDb: string | null,
  filters: Readonly<Record<string, string>>,
): TreeItem[] {
  const items: TreeItem[] = [];
  for (const database of databases) {
    items.push({ key: databaseItemKey(database), database, table: null });
    const list = tables[database];
    if (!expanded.has(database) || loadingDb === database || !list) continue;
    for (const table of filterTables(list, filters[database] ?? '')) items.push({ key: tableItemKey(database, table), database, table });
  }
  return items;
}

/** What a key does on the tree item at `at`: move the focus to another item, open (and load) or
 *  close a database, or activate the item (a table's data; a database opens or closes). */
export type TreeAction =
  | { kind: 'focus'; index: number }
  | { kind: 'open'; database: string }
  | { kind: 'close'; database: string }
  | { kind: 'activate'; item: TreeItem };

/** How a database stands in the tree: closed; open (tables listed or loading); or open with
 *  neither (its last load failed), which Right lists again. */
export type DatabaseState = 'closed' | 'open' | 'unlisted';

export function treeKeyAction(items: readonly TreeItem[], at: number, key: string, state: (database: string) => DatabaseState): TreeAction | null {
  const item = items[at];
  if (!item) return null;
  const focus = (index: number) => (index === at ? null : { kind: 'focus' as const, index });
  switch (key) {
    case 'ArrowDown':
      return focus(Math.min(items.length - 1, at + 1));
    case 'ArrowUp':
      return focus(Math.max(0, at - 1));
    case 'Home':
      return focus(0);
    case 'End':
      return focus(items.length - 1);
    case 'Enter':
      return { kind: 'activate', item };
    case 'ArrowRight': {
      if (item.table !== null) return null;
      if (state(item.database) !== 'open') return { kind: 'open', database: item.database };
      const next = items[at + 1];
      return next && next.table !== null && next.database === item.database ? focus(at + 1) : null;
    }
    case 'ArrowLeft':
      if (item.table === null) return state(item.database) === 'closed' ? null : { kind: 'close', database: item.database };
      return focus(items.findIndex((i) => i.table === null && i.database === item.database));
    default:
      return null;
  }
}
