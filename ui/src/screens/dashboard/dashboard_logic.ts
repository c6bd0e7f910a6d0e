// The dashboard's and the alert centre's pure rules: figures from samples, the card's four
// figures, grouping by project, the head bar's backup item and the event kinds and colours.
import { storedFigures, type SampleFigures } from '../../core/samples';
import type { BackupOverview, DiskUsage, MetricSample, Project, VmWithProject } from '../../core/types';
import { usageColor, type ColourRole } from '../../widgets/format';

/** What a machine's card draws from its latest sample. */
export type DashboardFigures = Pick<SampleFigures, 'cpuPct' | 'memUsedKb' | 'memTotalKb' | 'load1' | 'disks'>;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The latest samples merged into the figures: only monitored machines; others keep theirs. */
export function mergeLatest(
  figures: Record<number, DashboardFigures>,
  samples: MetricSample[],
  enabledVmIds: number[],
): Record<number, DashboardFigures> {
  const enabled = new Set(enabledVmIds);
  const next = { ...figures };
  for (const s of samples) if (enabled.has(s.vmId)) next[s.vmId] = storedFigures(s);
  return next;
}

export interface FigureCell {
  text: string;
  role: ColourRole | null;
}

const DASH = '—';
const pct = (v: number | null): FigureCell => (v === null ? { text: DASH, role: null } : { text: `${Math.round(v)}%`, role: usageColor(v) });

/** Percent of memory used; none unless both figures exist and the total is not 0. */
export function memPct(used: number | null | undefined, total: number | null | undefined): number | null {
  if (used === null || used === undefined || total === null || total === undefined || total === 0) return null;
  return (used / total) * 100;
}

/** The highest disk use, the first of equal ones. */
export function maxDiskPct(disks: DiskUsage[]): number | null {
  let best: number | null = null;
  for (const d of disks) {
    const p = num(d.pct);
    if (p !== null && (best === null || p > best)) best = p;
  }
  return best;
}

export function cardFigures(f: DashboardFigures): { cpu: FigureCell; mem: FigureCell; disk: FigureCell; load: FigureCell } {
  return {
    cpu: pct(f.cpuPct),
    mem: pct(memPct(f.memUsedKb, f.memTotalKb)),
    disk: pct(maxDiskPct(f.disks)),
    load: { text: f.load1 === null ? DASH : f.load1.toFixed(2), role: null },
  };
}

/** Each project in the store's order with its machines by name; projects without any left out. */
export function groupByProject(projects: Project[], vms: VmWithProject[]): { project: Project; vms: VmWithProject[] }[] {
  const out: { project: Project; vms: VmWithProject[] }[] = [];
  for (const project of projects) {
    const own = vms.filter((v) => v.project_id === project.id).sort((a, b) => a.name.localeCompare(b.name));
    if (own.length > 0) out.push({ project, vms: own });
  }
  return out;
}

export type BackupItem =
  | { kind: 'failing'; count: number; failures: number }
  | { kind: 'healthy'; count: number; failures: number };

/** The head bar's backup item: none without jobs, else failing jobs or the number of jobs. */
export function backupItem(o: BackupOverview | null): BackupItem | null {
  if (!o || !(o.totalJobs > 0)) return null;
  if (o.failingJobs > 0) return { kind: 'failing', count: o.failingJobs, failures: o.failuresLast24h };
  return { kind: 'healthy', count: o.totalJobs, failures: o.failuresLast24h };
}

const KINDS = new Set(['drift', 'threshold', 'reachability', 'security']);

/** The catalogue key of a known event kind, or null for a kind shown as its own text. */
export function eventKindKey(kind: string): string | null {
  return KINDS.has(kind) ? `alertCenter.kind.${kind}` : null;
}

export function severityRole(severity: string): 'danger' | 'warn' | null {
  return severity === 'critical' ? 'danger' : severity === 'warning' ? 'warn' : null;
}
