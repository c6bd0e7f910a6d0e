// The result grid's rules as pure functions: display mode, column widths, sorting, and the
// tab-separated and CSV forms of copies and exports.
import type { QueryResult } from '../../core/types';

export const ROW_HEIGHT = 24;
export const CHAR_WIDTH = 7;
export const OVERSCAN = 12;
export const SAMPLE_ROWS = 200;
export const MAX_NUMERIC_SAMPLES = 200;
/** Longer values get a tooltip with their beginning. */
export const TIP_FROM = 40;
export const TIP_LENGTH = 400;
/** A cell draws at most 48 characters; cutting long values first keeps megabyte cells cheap. */
const DRAW_LIMIT = 256;

export type DisplayMode = 'grid' | 'text' | 'empty';
export type SortDir = 'asc' | 'desc';
export interface SortState {
  col: number;
  dir: SortDir;
}

export function displayMode(r: QueryResult): DisplayMode {
  if (r.columns.length > 0) return 'grid';
  return r.raw.trim() !== '' ? 'text' : 'empty';
}

/** The lines of a text-mode result: one trailing line feed dropped, then split. */
export function textLines(raw: string): string[] {
  return (raw.endsWith('\n') ? raw.slice(0, -1) : raw).split('\n');
}

export const cellValue = (row: readonly string[], col: number) => row[col] ?? '';

const EMPTY_LIKE = new Set(['', 'null', 'NULL', '\\N']);
export const isEmptyLike = (v: string | undefined) => v === undefined || EMPTY_LIKE.has(v.trim());

/** Room in the header for the sort mark (a 12 px arrow and its 4 px gap), in characters. */
const SORT_MARK = 3;

/** The width of each column in characters: header with room for its sort mark, or longest of
 *  the first 200 cells, plus 2, clamped to 6..48. Sorting a column never cuts its own header. */
export function columnWidths(r: QueryResult): number[] {
  const sample = r.rows.slice(0, SAMPLE_ROWS);
  return r.columns.map((h, c) => {
    let longest = h.length + SORT_MARK;
    for (const row of sample) longest = Math.max(longest, cellValue(row, c).length);
    return Math.min(48, Math.max(6, longest + 2));
  });
}

/** What a cell draws: line breaks and tabs as visible symbols, on one line. */
export function cellDisplay(v: string): string {
  const s = v.length > DRAW_LIMIT ? v.slice(0, DRAW_LIMIT) : v;
  // Most cells hold neither; one scan spares them both replacements on every drawn row.
  return BREAK_OR_TAB.test(s) ? s.replace(/\r\n|\r|\n/g, '\u240A').replace(/\t/g, '\u2409') : s;
}
const BREAK_OR_TAB = /[\r\n\t]/;

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const PREFIXED = /^([+-]?)(0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+)$/;

/** The value of a text that reads wholly as a finite number, else NaN. */
export function numericValue(text: string): number {
  const s = text.trim();
  if (DECIMAL.test(s)) {
    const n = Number(s);
    return Number.isFinite(n) ? n : NaN;
  }
  const m = PREFIXED.exec(s);
  if (m) {
    const n = Number(m[2].toLowerCase());
    return m[1] === '-' ? -n : n;
  }
  return NaN;
}

export type SortKind = 'number' | 'text';

export function sortKind(rows: readonly (readonly string[])[], col: number): SortKind {
  let seen = 0;
  for (const row of rows) {
    const v = row[col];
    if (isEmptyLike(v)) continue;
    if (Number.isNaN(numericValue(v))) return 'text';
    if (++seen >= MAX_NUMERIC_SAMPLES) break;
  }
  return seen > 0 ? 'number' : 'text';
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Row indices in display order. Empty-like values stay last in either direction; ties keep the
 *  result's order. */
export function sortOrder(rows: readonly (readonly string[])[], sort: SortState | null): number[] {
  const idx = rows.map((_, i) => i);
  if (!sort) return idx;
  const { col, dir } = sort;
  const kind = sortKind(rows, col);
  const sign = dir === 'asc' ? 1 : -1;
  const nums = kind === 'number' ? rows.map((r) => numericValue(r[col] ?? '')) : null;
  const cmp = (a: number, b: number): number => {
    const ea = isEmptyLike(rows[a][col]);
    const eb = isEmptyLike(rows[b][col]);
    if (ea || eb) return ea === eb ? 0 : ea ? 1 : -1;
    if (nums) {
      const na = nums[a];
      const nb = nums[b];
      // A text past the sampled values of a number column goes after the numbers.
      if (Number.isNaN(na) || Number.isNaN(nb)) {
        if (Number.isNaN(na) !== Number.isNaN(nb)) return Number.isNaN(na) ? 1 : -1;
        return sign * collator.compare(rows[a][col], rows[b][col]);
      }
      return sign * (na - nb);
    }
    return sign * collator.compare(rows[a][col], rows[b][col]);
  };
  return idx.sort((a, b) => cmp(a, b) || a - b);
}

/** The next sort after a click on column `col`: none → ascending → descending → none. */
export function nextSort(current: SortState | null, col: number): SortState | null {
  if (!current || current.col !== col) return { col, dir: 'asc' };
  return current.dir === 'asc' ? { col, dir: 'desc' } : null;
}

const tsvField = (v: string) => v.replace(/\r\n|\r|\n/g, '\u240A').replace(/\t/g, '\u2409');

export const tsvLine = (fields: readonly string[]) => fields.map(tsvField).join('\t');

/** Header (when there are columns) and the rows in `order`, tab-separated, LF between lines. */
export function toTsv(r: QueryResult, order: readonly number[]): string {
  const lines = r.columns.length > 0 ? [tsvLine(r.columns)] : [];
  for (const i of order) lines.push(tsvLine(r.rows[i]));
  return lines.join('\n');
}

const csvField = (v: string) => (/[",\r\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);

/** The CSV text: a byte order mark, then header and rows in `order`, every line ended by CR LF. */
export function toCsv(r: QueryResult, order: readonly number[]): string {
  const lines = r.columns.length > 0 ? [r.columns.map(csvField).join(',')] : [];
  for (const i of order) lines.push(r.rows[i].map(csvField).join(','));
  return '\uFEFF' + lines.map((l) => l + '\r\n').join('');
}

/** The parsed value when a cell holds JSON (an object or array), else undefined. */
export function parseJsonValue(v: string): unknown {
  const s = v.trim();
  if (!s.startsWith('{') && !s.startsWith('[')) return undefined;
  try {
    return JSON.parse(s);
  } catch {
    return undefined;
  }
}

/** The rows to draw for a scroll position: the ones in view and `OVERSCAN` each side. */
export function visibleRange(scrollTop: number, viewport: number, count: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, last)];
}
