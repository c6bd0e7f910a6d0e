// The rules of the settings dialog and the first-run guide. Pure.
import type { Thresholds } from '../../core/types';

/** A typed number held between its bounds; anything that is not a number gives the lower bound. */
export function clampSetting(text: string, min: number, max: number): number {
  const n = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(n)) return min;
  return Math.min(max, Math.max(min, n));
}

export type ThresholdField = 'diskWarnPct' | 'diskCritPct' | 'memWarnPct' | 'cpuWarnPct';

/** What leaving a threshold field does: the record to send (that one field changed), or null
 *  when the text is not a number or equals the shown value, which puts the shown value back. */
export function thresholdCommit(shown: Thresholds, field: ThresholdField, text: string): Thresholds | null {
  const n = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(n) || n === shown[field]) return null;
  return { ...shown, [field]: n };
}

/** The guide's step: 1 without a (still existing) project, 3 once its loaded list holds a
 *  machine, else 2. */
export function guideStep(projectId: number | null, projectIds: number[], vms: unknown[] | undefined): 1 | 2 | 3 {
  if (projectId === null || !projectIds.includes(projectId)) return 1;
  return vms && vms.length > 0 ? 3 : 2;
}

/** The first project not among the known ids, or null. */
export function adoptProject(projectIds: number[], known: ReadonlySet<number>): number | null {
  return projectIds.find((id) => !known.has(id)) ?? null;
}
