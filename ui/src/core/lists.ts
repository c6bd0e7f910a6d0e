// Cross-project machine lists and the fuzzy score of the palette and the sidebar filter. Pure.
import type { CoreClient } from './client';
import type { Project, Vm, VmWithProject } from './types';

/** All machines of the given projects with their project, in project order; one failure fails all. */
export async function loadVmsWithProjects(
  projects: Project[],
  client: Pick<CoreClient, 'listVms'>,
): Promise<VmWithProject[]> {
  const lists = await Promise.all(projects.map((p) => client.listVms(p.id)));
  return lists.flatMap((vms, i) => vms.map((vm) => ({ ...vm, project: projects[i] })));
}

/** The n most recently connected machines, newest first; never-connected ones are left out. */
export function recentVms<V extends Vm>(machines: V[], n: number): V[] {
  return machines
    .filter((m) => m.last_connected_at !== null && m.last_connected_at !== undefined && m.last_connected_at !== '')
    .sort((a, b) => (a.last_connected_at! < b.last_connected_at! ? 1 : a.last_connected_at! > b.last_connected_at! ? -1 : 0))
    .slice(0, Math.max(0, n));
}

/** Score of a query over ordered fields, or null when some term is found nowhere. */
export function search_score(query: string, fields: string[]): number | null {
  const terms = query.toLowerCase().split(/\s+/).filter((t) => t.length > 0);
  if (terms.length === 0) return 0;
  const lowered = fields.map((f) => (f ?? '').toLowerCase());
  let total = 0;
  for (const term of terms) {
    let best: number | null = null;
    lowered.forEach((field, index) => {
      const pos = field.indexOf(term);
      if (pos < 0) return;
      const candidate = 100 - 10 * index - Math.min(pos, 20) + (pos === 0 ? 15 : 0);
      if (best === null || candidate > best) best = candidate;
    });
    if (best === null || best < 0) return null;
    total += best;
  }
  return total;
}
