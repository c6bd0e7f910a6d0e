// Projects and machines as the sidebar shows them: the project list, each expanded project's
// machines, and the cross-project machine list the palette and dialogs search (kept briefly).
import { loadVmsWithProjects } from '../lists';
import { notify } from '../toasts';
import type { Project, Vm, VmWithProject } from '../types';
import type { SliceCreator } from './slice';

export const ALL_VMS_TTL_MS = 10000;

export interface InventorySlice {
  projects: Project[];
  projectsLoaded: boolean;
  vmsByProject: Record<number, Vm[]>;
  expandedProjects: number[];
  allVms: VmWithProject[];
  allVmsFetchedAt: number;

  refreshProjects: () => Promise<void>;
  addProject: (name: string, color: string) => Promise<void>;
  updateProject: (id: number, name: string, color: string) => Promise<void>;
  removeProject: (id: number) => Promise<boolean>;
  toggleProject: (id: number) => Promise<void>;
  setExpandedProjects: (ids: number[]) => void;
  loadVms: (projectId: number) => Promise<void>;
  removeVm: (vm: Vm) => Promise<boolean>;
  applyVmUpdate: (vm: Vm, previousProjectId: number) => void;
  loadAllVms: (force?: boolean) => Promise<VmWithProject[]>;
}

const byName = <T extends { name: string }>(list: T[]) => [...list].sort((a, b) => a.name.localeCompare(b.name));

export const createInventorySlice: SliceCreator<InventorySlice> = (set, get, { client, forgetVm }) => ({
  projects: [],
  projectsLoaded: false,
  vmsByProject: {},
  expandedProjects: [],
  allVms: [],
  allVmsFetchedAt: 0,

  refreshProjects: async () => {
    let projects: Project[];
    try {
      projects = await client.listProjects();
    } catch (e) {
      notify.error(e);
      return;
    }
    set({ projects, projectsLoaded: true, allVmsFetchedAt: 0 });
    const ids = new Set(projects.map((p) => p.id));
    for (const id of get().expandedProjects) if (ids.has(id)) await get().loadVms(id);
  },

  addProject: async (name, color) => {
    try {
      const p = await client.createProject(name, color);
      set((s) => ({
        projects: byName([...s.projects, p]),
        // A new project has no machines: its list is known without asking the core, so the
        // expanded row does not wait on a load that nothing starts.
        vmsByProject: { ...s.vmsByProject, [p.id]: [] },
        expandedProjects: s.expandedProjects.includes(p.id) ? s.expandedProjects : [...s.expandedProjects, p.id],
        allVmsFetchedAt: 0,
      }));
    } catch (e) {
      notify.error(e);
    }
  },

  updateProject: async (id, name, color) => {
    try {
      const p = await client.updateProject(id, name, color);
      set((s) => ({ projects: byName(s.projects.map((x) => (x.id === id ? p : x))), allVmsFetchedAt: 0 }));
    } catch (e) {
      notify.error(e);
    }
  },

  removeProject: async (id) => {
    try {
      await client.deleteProject(id);
    } catch (e) {
      notify.error(e);
      return false;
    }
    set((s) => ({
      projects: s.projects.filter((p) => p.id !== id),
      expandedProjects: s.expandedProjects.filter((x) => x !== id),
      allVmsFetchedAt: 0,
    }));
    return true;
  },

  toggleProject: async (id) => {
    if (get().expandedProjects.includes(id)) {
      set((s) => ({ expandedProjects: s.expandedProjects.filter((x) => x !== id) }));
      return;
    }
    set((s) => ({ expandedProjects: [...s.expandedProjects, id] }));
    await get().loadVms(id);
  },

  setExpandedProjects: (ids) => {
    set({ expandedProjects: [...ids] });
    for (const id of ids) void get().loadVms(id);
  },

  loadVms: async (projectId) => {
    try {
      const vms = await client.listVms(projectId);
      set((s) => ({ vmsByProject: { ...s.vmsByProject, [projectId]: vms }, allVmsFetchedAt: 0 }));
    } catch (e) {
      notify.error(e);
    }
  },

  removeVm: async (vm) => {
    try {
      await client.deleteVm(vm.id);
    } catch (e) {
      notify.error(e);
      return false;
    }
    set((s) => {
      const list = s.vmsByProject[vm.project_id];
      return {
        vmsByProject: list ? { ...s.vmsByProject, [vm.project_id]: list.filter((v) => v.id !== vm.id) } : s.vmsByProject,
        allVmsFetchedAt: 0,
      };
    });
    forgetVm(vm.id);
    await get().loadVms(vm.project_id);
    return true;
  },

  applyVmUpdate: (vm, previousProjectId) =>
    set((s) => {
      const next = { ...s.vmsByProject };
      if (previousProjectId !== vm.project_id && next[previousProjectId]) {
        next[previousProjectId] = next[previousProjectId].filter((v) => v.id !== vm.id);
      }
      if (next[vm.project_id]) {
        next[vm.project_id] = byName([...next[vm.project_id].filter((v) => v.id !== vm.id), vm]);
      }
      return { vmsByProject: next, allVmsFetchedAt: 0 };
    }),

  loadAllVms: async (force = false) => {
    const s = get();
    if (!force && s.allVmsFetchedAt !== 0 && Date.now() - s.allVmsFetchedAt < ALL_VMS_TTL_MS) return s.allVms;
    try {
      const all = await loadVmsWithProjects(s.projects, client);
      set({ allVms: all, allVmsFetchedAt: Date.now() });
      return all;
    } catch (e) {
      notify.error(e);
      return get().allVms;
    }
  },
});
