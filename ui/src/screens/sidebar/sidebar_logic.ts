// The sidebar's pure rules: its width, the theme cycle, the alert badge and the filter's grouping
// of matching machines by project. No state; any caller.
import { search_score } from '../../core/lists';
import type { ThemePreference } from '../../core/settings';
import type { Project, VmWithProject } from '../../core/types';

export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 640;

/** The widest the sidebar may be: half the window, held between 220 and 640. */
export function widthBound(innerWidth: number): number {
  return Math.min(Math.max(innerWidth / 2, SIDEBAR_MIN), SIDEBAR_MAX);
}

/** The width shown for a stored (or dragged) width in a window of the given inner width. */
export function shownWidth(width: number, innerWidth: number): number {
  return Math.min(widthBound(innerWidth), Math.max(SIDEBAR_MIN, width));
}

/** The width during a drag: start width plus the pointer's movement, kept inside the bounds. */
export function draggedWidth(startWidth: number, dx: number, innerWidth: number): number {
  return Math.min(Math.max(startWidth + dx, SIDEBAR_MIN), widthBound(innerWidth));
}

/** system → light → dark → system; anything unknown goes back to system. */
export function nextTheme(current: string): ThemePreference {
  return current === 'system' ? 'light' : current === 'light' ? 'dark' : 'system';
}

export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}

/** The applied filter, or null when it is blank (a blank filter is no filter). */
export function activeFilter(applied: string): string | null {
  return applied.trim() === '' ? null : applied;
}

/** Matching machines by project id, in the order of `allVms`. Project names count only as a
 *  field of each machine, so a project without machines never matches. */
export function groupMatches(filter: string, allVms: VmWithProject[]): Map<number, VmWithProject[]> {
  const groups = new Map<number, VmWithProject[]>();
  for (const vm of allVms) {
    const score = search_score(filter, [vm.name, vm.host, vm.tags.join(' '), vm.project?.name ?? '']);
    if (score === null) continue;
    const list = groups.get(vm.project_id);
    if (list) list.push(vm);
    else groups.set(vm.project_id, [vm]);
  }
  return groups;
}

/** The projects to list while a filter is applied: those with a match, plus the one being edited. */
export function filteredProjects(projects: Project[], groups: Map<number, unknown>, editingId: number | null): Project[] {
  return projects.filter((p) => groups.has(p.id) || p.id === editingId);
}
