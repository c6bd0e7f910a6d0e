// The file browser's pure rules: sizes, sorting, comparison of the two sides, type labels,
// breadcrumbs, selection masks, the pane's history, path joins and the overwrite question.
import type { FileEntry } from '../../core/types';
import { formatBytes } from '../../widgets/format';

const FILE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatFileSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '';
  return formatBytes(bytes, FILE_UNITS);
}

export type CompareStatus = 'only-here' | 'same' | 'newer' | 'older' | 'different';

export function compareStatus(entry: FileEntry, other: readonly FileEntry[] | Map<string, FileEntry>): CompareStatus {
  const o = other instanceof Map ? other.get(entry.name) : other.find((e) => e.name === entry.name);
  if (!o) return 'only-here';
  if (entry.isDir || o.isDir) return 'same';
  if (entry.modified && o.modified && entry.modified !== o.modified) return entry.modified > o.modified ? 'newer' : 'older';
  return entry.size === o.size ? 'same' : 'different';
}

export type SortColumn = 'name' | 'type' | 'size' | 'modified' | 'permissions';
export type SortDir = 'asc' | 'desc';

/** "Link", "Folder", the extension in capitals when its dot is neither first nor last, else "File". */
export function typeLabel(e: Pick<FileEntry, 'name' | 'isDir' | 'isSymlink'>): string {
  if (e.isSymlink) return 'Link';
  if (e.isDir) return 'Folder';
  const dot = e.name.lastIndexOf('.');
  return dot > 0 && dot < e.name.length - 1 ? e.name.slice(dot + 1).toUpperCase() : 'File';
}

// Case and accents do not count; one collator serves every sort (creating one per call is slow
// for 100,000 rows).
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const byName = (a: FileEntry, b: FileEntry) => collator.compare(a.name, b.name);

function columnOrder(col: SortColumn, a: FileEntry, b: FileEntry): number {
  switch (col) {
    case 'name':
      return byName(a, b);
    case 'size':
      return (a.size ?? -1) - (b.size ?? -1);
    case 'modified': {
      const x = a.modified ?? '';
      const y = b.modified ?? '';
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 'type': {
      const x = typeLabel(a);
      const y = typeLabel(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 'permissions':
      return (a.permissions ?? -1) - (b.permissions ?? -1);
  }
}

/** Folders first in both directions; then the column, ties by name; desc reverses all but the first rule. */
export function compareEntries(a: FileEntry, b: FileEntry, col: SortColumn, dir: SortDir): number {
  if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
  let r = columnOrder(col, a, b);
  if (r === 0 && col !== 'name') r = byName(a, b);
  return dir === 'desc' ? -r : r;
}

/** The rows a pane shows: dotfiles rule, filter (trimmed, any case), then the sort. */
export function visibleEntries(
  entries: readonly FileEntry[] | null,
  opts: { filter: string; showDotfiles: boolean; sort: SortColumn; dir: SortDir },
): FileEntry[] {
  if (!entries) return [];
  const f = opts.filter.trim().toLowerCase();
  const out = entries.filter((e) => (opts.showDotfiles || !e.name.startsWith('.')) && (!f || e.name.toLowerCase().includes(f)));
  return out.sort((a, b) => compareEntries(a, b, opts.sort, opts.dir));
}

export interface Crumb {
  label: string;
  path: string;
}

export function breadcrumbs(raw: string): Crumb[] {
  const path = raw.trim();
  if (!path) return [];
  const windows = /^[A-Za-z]:/.test(path) || path.includes('\\');
  const sep = windows ? '\\' : '/';
  const parts = path.split(/[\\/]+/).filter(Boolean);
  const out: Crumb[] = [];
  let rest = parts;
  if (windows && parts.length > 0) {
    out.push({ label: parts[0], path: parts[0] + sep });
    rest = parts.slice(1);
  } else {
    out.push({ label: '/', path: '/' });
  }
  for (const part of rest) {
    const prev = out[out.length - 1].path;
    out.push({ label: part, path: (prev.endsWith(sep) ? prev : prev + sep) + part });
  }
  return out;
}

/** A selection mask as a whole-name, case-blind expression: * any run, ? one character. */
export function maskToRegExp(mask: string): RegExp {
  const body = mask
    .trim()
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*')
    .replace(/\?/g, '.');
  return new RegExp(`^${body}$`, 'i');
}

export const HISTORY_LIMIT = 50;
export interface History {
  stack: string[];
  index: number;
}

/** The history after the pane's path became `path`: a step back or forward when it is a
 *  neighbour, else a new entry after the current one. */
export function historyVisit(h: History, path: string): History {
  if (!path || h.stack[h.index] === path) return h;
  if (h.index > 0 && h.stack[h.index - 1] === path) return { ...h, index: h.index - 1 };
  if (h.stack[h.index + 1] === path) return { ...h, index: h.index + 1 };
  const stack = [...h.stack.slice(0, h.index + 1), path].slice(-HISTORY_LIMIT);
  return { stack, index: stack.length - 1 };
}
export const canGoBack = (h: History) => h.index > 0;
export const canGoForward = (h: History) => h.index < h.stack.length - 1;

// ---- paths of the two sides

export function remoteParent(path: string): string {
  const p = path.replace(/\/+$/, '');
  const cut = p.lastIndexOf('/');
  return cut > 0 ? p.slice(0, cut) : '/';
}

export const remoteJoin = (dir: string, name: string) => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);
export const localJoin = (dir: string, name: string, sep: string) => (dir.endsWith(sep) ? dir + name : dir + sep + name);
export const droppedName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

/** Whether a name from the server may become the last part of a local path: one plain part
 *  on this PC (no "/", no local separator), and readable (a name that was not valid UTF-8
 *  arrives with U+FFFD and is never used). */
export function isSafeLocalName(name: string, sep = '/'): boolean {
  return name !== '' && name !== '.' && name !== '..' && !name.includes(sep) && !/[/\0\uFFFD]/.test(name);
}

// ---- sending items to the other side

export interface SendItem {
  path: string;
  name: string;
  isDir: boolean;
}

/** Items whose name exists in the target with the same kind. */
export function findCollisions(items: readonly SendItem[], target: readonly FileEntry[]): SendItem[] {
  const kinds = new Map(target.map((e) => [e.name, e.isDir]));
  return items.filter((i) => kinds.has(i.name) && kinds.get(i.name) === i.isDir);
}

type Translate = (key: string, opts?: Record<string, unknown>) => string;

/** The overwrite question's texts (`sftpView` catalogue keys resolved through `t`). */
export function collisionQuestion(collisions: readonly SendItem[], upload: boolean, t: Translate) {
  const where = t(upload ? 'sftpView:overwrite.destinationVm' : 'sftpView:overwrite.destinationThisPc');
  const folder = collisions.some((c) => c.isDir);
  const one = collisions.length === 1;
  const names = collisions.map((c) => c.name);
  const listed = names.slice(0, 5).join(', ');
  let message = one
    ? t('sftpView:overwrite.messageSingle', { listed, where })
    : t('sftpView:overwrite.messageMultiple', {
        count: names.length,
        where,
        listed,
        rest: names.length > 5 ? t('sftpView:overwrite.andMore', { count: names.length - 5 }) : '',
      });
  if (folder) message += `\n\n${t('sftpView:overwrite.folderNote')}`;
  return {
    title: t(folder ? 'sftpView:overwrite.titleItems' : one ? 'sftpView:overwrite.titleSingle' : 'sftpView:overwrite.titleMultiple'),
    message,
    confirmLabel: t('sftpView:overwrite.confirm'),
    altLabel: t(one ? 'sftpView:overwrite.skipSingle' : 'sftpView:overwrite.skipMultiple'),
    danger: true,
  };
}

/** A mode typed as octal: leading octal digits after an optional sign, 0..4095; null otherwise. */
export function parseMode(text: string): number | null {
  const m = /^([+-]?)([0-7]+)/.exec(text.trim());
  if (!m) return null;
  const v = parseInt(m[2], 8) * (m[1] === '-' ? -1 : 1);
  return v < 0 || v > 0o7777 ? null : v;
}
