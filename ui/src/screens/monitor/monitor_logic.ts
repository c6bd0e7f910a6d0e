// The monitor tab's pure rules: number formats, the capped lists,
// disk forecast labels and the installed-software categories. Pure.
import type { SampleFigures } from '../../core/samples';
import type { PackageInfo, ProcessInfo, SecurityScore, SecurityScorePoint, Snapshot, VmEvent } from '../../core/types';

export const HISTORY_CAP = 721;
export const SCORE_HISTORY_CAP = 2017;
export const EVENT_CAP = 50;

function scaled(value: number, units: string[]): string {
  let v = value;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

export const formatRate = (bps: number) => scaled(bps, ['B/s', 'KB/s', 'MB/s', 'GB/s']);
export const formatKb = (kb: number) => scaled(kb, ['KB', 'MB', 'GB', 'TB']);

export function formatUptime(secs: number): string {
  const d = Math.floor(secs / 86400);
  const h = Math.floor((secs % 86400) / 3600);
  const m = Math.floor((secs % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

/** Appends one item, keeping the last `cap` (the newest included). */
export function appendCapped<T>(list: T[], item: T, cap: number): T[] {
  const next = [...list, item];
  return next.length > cap ? next.slice(next.length - cap) : next;
}

export function prependEvent(list: VmEvent[], ev: VmEvent): VmEvent[] {
  return [ev, ...list].slice(0, EVENT_CAP);
}

export function scorePoint(s: SecurityScore, now: Date = new Date()): SecurityScorePoint {
  return { vmId: s.vmId, ts: now.toISOString(), overallPct: s.overallPct, evaluated: s.evaluated, total: s.total };
}

/** The process and package lists the tab shows. */
export interface ShownLists {
  procs: ProcessInfo[];
  procsMem: ProcessInfo[];
  packages: PackageInfo[];
}
export const NO_LISTS: ShownLists = { procs: [], procsMem: [], packages: [] };

/** The lists after a pushed or polled sample: each list the sample brings replaces the one
 *  shown; one it lacks keeps the last shown, since most polls are light ones that carry no
 *  lists (the core carries a list into one round only) and the boxes would otherwise empty
 *  and shrink under the reader at every such poll. A list kept keeps its identity. */
export function keptLists(shown: ShownLists, s: Pick<Snapshot, 'procs' | 'procsMem' | 'packages'>): ShownLists {
  const pick = <T>(next: T[] | null | undefined, prev: T[]) => (Array.isArray(next) && next.length > 0 ? next : prev);
  const next = { procs: pick(s.procs, shown.procs), procsMem: pick(s.procsMem, shown.procsMem), packages: pick(s.packages, shown.packages) };
  return next.procs === shown.procs && next.procsMem === shown.procsMem && next.packages === shown.packages ? shown : next;
}

/** Percent of memory used; none where a figure is missing or the total (or use) is 0. */
export function memoryPct(used: number | null | undefined, total: number | null | undefined): number | null {
  if (used === null || used === undefined || total === null || total === undefined || used === 0 || total === 0) return null;
  return (used / total) * 100;
}

export function networkSum(p: Pick<SampleFigures, 'netRxBps' | 'netTxBps'>): number | null {
  return p.netRxBps === null || p.netRxBps === undefined || p.netTxBps === null || p.netTxBps === undefined ? null : p.netRxBps + p.netTxBps;
}

/** The disk forecast label: the rounded days pick the wording, "<1" stands for under a day. */
export function forecastLabel(days: number): { value: string; count: number; warn: boolean } {
  const n = Math.round(days);
  return { value: days < 1 ? '<1' : String(n), count: n, warn: days <= 7 };
}

// ---- installed software ----

export const UNCATEGORIZED = '\u0000uncategorized';

export const KNOWN_SECTIONS = new Set([
  'admin', 'comm', 'database', 'devel', 'doc', 'editors', 'education', 'electronics', 'embedded', 'fonts', 'games',
  'gnome', 'gnu-r', 'gnustep', 'golang', 'graphics', 'hamradio', 'haskell', 'httpd', 'interpreters', 'introspection',
  'java', 'javascript', 'kde', 'kernel', 'libdevel', 'libs', 'lisp', 'localization', 'mail', 'math', 'metapackages',
  'misc', 'net', 'news', 'oldlibs', 'otherosfs', 'perl', 'php', 'python', 'ruby', 'rust', 'science', 'shells', 'sound',
  'tex', 'text', 'utils', 'vcs', 'video', 'web', 'x11', 'xfce', 'zope',
]);

export const categoryOf = (p: PackageInfo) => (p.category ? p.category : UNCATEGORIZED);

/** A category's shown name; `lookup` reads the monitor catalogue. */
export function categoryLabel(cat: string, lookup: (key: string) => string): string {
  if (cat === UNCATEGORIZED) return lookup('categories.uncategorized');
  const lower = cat.toLowerCase();
  if (KNOWN_SECTIONS.has(lower)) return lookup(`categories.${lower}`);
  return cat
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}

/** The category choice: by package count, most first, ties by the category text, uncategorized last. */
export function categoryCounts(pkgs: PackageInfo[]): { category: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const p of pkgs) counts.set(categoryOf(p), (counts.get(categoryOf(p)) ?? 0) + 1);
  return [...counts]
    .map(([category, count]) => ({ category, count }))
    .sort((a, b) => {
      if ((a.category === UNCATEGORIZED) !== (b.category === UNCATEGORIZED)) return a.category === UNCATEGORIZED ? 1 : -1;
      return b.count - a.count || (a.category < b.category ? -1 : a.category > b.category ? 1 : 0);
    });
}

export const ALL_CATEGORIES = '\u0000all';

export function filterPackages(pkgs: PackageInfo[], category: string, filter: string): PackageInfo[] {
  const f = filter.trim().toLowerCase();
  return pkgs.filter((p) => (category === ALL_CATEGORIES || categoryOf(p) === category) && p.name.toLowerCase().includes(f));
}

// localeCompare's own order, with one collator for every comparison of a sort.
const byName = new Intl.Collator();

/** Listed packages by category: groups by shown name, uncategorized last; packages by name. */
export function groupPackages(pkgs: PackageInfo[], lookup: (key: string) => string): { category: string; label: string; packages: PackageInfo[] }[] {
  const by = new Map<string, PackageInfo[]>();
  for (const p of pkgs) {
    const c = categoryOf(p);
    if (!by.has(c)) by.set(c, []);
    by.get(c)!.push(p);
  }
  return [...by]
    .map(([category, list]) => ({
      category,
      label: categoryLabel(category, lookup),
      packages: list.sort((a, b) => byName.compare(a.name, b.name)),
    }))
    .sort((a, b) => {
      if ((a.category === UNCATEGORIZED) !== (b.category === UNCATEGORIZED)) return a.category === UNCATEGORIZED ? 1 : -1;
      return a.label.localeCompare(b.label);
    });
}

/** Heights of the installed-software table's rows (package rows and group header rows), the
 *  height of its scrolling box and the rows drawn beyond it on each side. */
export const PKG_ROW = 26;
export const PKG_GROUP_ROW = 27;
export const PKG_VIEW = 448;
export const PKG_OVERSCAN = 12;

/** Which packages of each group to draw when the package list is scrolled to `scrollTop`: the
 *  ones in the box and PKG_OVERSCAN rows either side, as [from, to) per group. `sizes` are the
 *  groups' package counts; with `headers` each group starts with its header row. */
export function packageWindow(sizes: number[], headers: boolean, scrollTop: number, view = PKG_VIEW): [number, number][] {
  // A list that just got shorter may not have told its new scroll position yet: the box cannot
  // be scrolled past its end.
  const height = sizes.reduce((a, n) => a + n * PKG_ROW + (headers ? PKG_GROUP_ROW : 0), 0);
  const top = Math.min(scrollTop, Math.max(0, height - view));
  const lo = top - PKG_OVERSCAN * PKG_ROW;
  const hi = top + view + PKG_OVERSCAN * PKG_ROW;
  let y = 0;
  return sizes.map((n) => {
    if (headers) y += PKG_GROUP_ROW;
    const from = Math.min(n, Math.max(0, Math.floor((lo - y) / PKG_ROW)));
    const to = Math.min(n, Math.max(from, Math.ceil((hi - y) / PKG_ROW)));
    y += n * PKG_ROW;
    return [from, to];
  });
}
