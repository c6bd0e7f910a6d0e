// What the command palette lists for a given text, and which tab a chosen machine opens. Pure.
import { recentVms, search_score } from '../../core/lists';
import type { VmWithProject } from '../../core/types';

export type PaletteActionId = 'new-project' | 'shortcuts' | 'dashboard' | 'settings' | 'lock';

export interface PaletteAction {
  id: PaletteActionId;
  label: string;
}

export type PaletteEntry =
  | { kind: 'vm'; vm: VmWithProject; score: number }
  | { kind: 'action'; action: PaletteAction; score: number };

export const RECENT_COUNT = 6;
export const MAX_LINES = 30;

/** The lines for the box's text: recent machines then every action when it is blank; otherwise
 *  the matches by score, machines before actions among equal scores, at most 30. */
export function paletteEntries(text: string, vms: VmWithProject[], actions: PaletteAction[]): PaletteEntry[] {
  const query = text.trim();
  if (query === '') {
    return [
      ...recentVms(vms, RECENT_COUNT).map((vm): PaletteEntry => ({ kind: 'vm', vm, score: 0 })),
      ...actions.map((action): PaletteEntry => ({ kind: 'action', action, score: 0 })),
    ];
  }
  const out: PaletteEntry[] = [];
  for (const vm of vms) {
    const score = search_score(query, [vm.name, vm.host, vm.project.name, vm.tags.join(' ')]);
    if (score !== null) out.push({ kind: 'vm', vm, score });
  }
  for (const action of actions) {
    const score = search_score(query, [action.label]);
    if (score !== null) out.push({ kind: 'action', action, score });
  }
  // Array.prototype.sort is stable, so equal scores keep machines first and list order.
  return out.sort((a, b) => b.score - a.score).slice(0, MAX_LINES);
}

export type VmRoute = 'terminal' | 'sftp' | 'monitor';

/** Ctrl opens the file browser (also with Shift), Shift alone the health tab, else a terminal. */
export function routeFor(mods: { ctrlKey: boolean; shiftKey: boolean }): VmRoute {
  if (mods.ctrlKey) return 'sftp';
  if (mods.shiftKey) return 'monitor';
  return 'terminal';
}

/** The selection after the list changed length: kept, but never past the last line. */
export function clampSelection(index: number, length: number): number {
  return Math.max(0, Math.min(index, length - 1));
}
