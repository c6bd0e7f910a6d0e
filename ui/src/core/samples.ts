// A monitoring sample reaches the page in two forms: stored (`MetricSample`, from the history and
// latest commands, its disks as JSON text) and pushed (the "monitor-sample" event's `Snapshot`,
// its disks a list, with processes and packages beside). Screens draw one shape, `SampleFigures`;
// this is the only place either form becomes it. Pure.
import type { DiskUsage, MetricSample, Snapshot } from './types';

export interface SampleFigures {
  vmId: number;
  at: string;
  cpuPct: number | null;
  memUsedKb: number | null;
  memTotalKb: number | null;
  swapUsedKb: number | null;
  swapTotalKb: number | null;
  load1: number | null;
  uptimeSecs: number | null;
  netRxBps: number | null;
  netTxBps: number | null;
  disks: DiskUsage[];
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const diskList = (v: unknown): DiskUsage[] => (Array.isArray(v) ? (v.filter((d) => d && typeof d === 'object') as DiskUsage[]) : []);

/** A stored sample's disks text as a list; empty, broken or non-list text gives no disks. */
export function parseDisks(text: string | null | undefined): DiskUsage[] {
  if (!text) return [];
  try {
    return diskList(JSON.parse(text));
  } catch {
    return [];
  }
}

type Figures = Omit<SampleFigures, 'vmId' | 'at' | 'disks'>;
const figures = (s: Partial<Record<keyof Figures, unknown>>): Figures => ({
  cpuPct: num(s.cpuPct), memUsedKb: num(s.memUsedKb), memTotalKb: num(s.memTotalKb), swapUsedKb: num(s.swapUsedKb),
  swapTotalKb: num(s.swapTotalKb), load1: num(s.load1), uptimeSecs: num(s.uptimeSecs), netRxBps: num(s.netRxBps),
  netTxBps: num(s.netTxBps),
});

export function storedFigures(s: MetricSample): SampleFigures {
  return { vmId: s.vmId, at: s.ts, ...figures(s), disks: parseDisks(s.disks) };
}

export function pushedFigures(s: Snapshot): SampleFigures {
  return { vmId: s.vmId, at: s.at, ...figures(s), disks: diskList(s.disks) };
}
