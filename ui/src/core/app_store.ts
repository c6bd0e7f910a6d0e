// The page-wide state behind the application root: vault status, projects and machines, the
// workspace tabs, overlays and the alert count. In memory only; page thread only.
import { create } from 'zustand';
import { core, type CoreClient } from './client';
import { errorText } from './errors';
import { loadVmsWithProjects } from './lists';
import { notify } from './toasts';
import { useBookmarks } from './bookmarks';
import { clearSavedTabs, readSavedTabs, type SavedTabs, type TabKind } from './saved_tabs';
import { cdCommand } from './quote';
import type { Project, Vm, VmWithProject } from './types';

export type AppVaultStatus = 'unknown' | 'uninitialized' | 'locked' | 'unlocked';
export type TabStatus = 'connecting' | 'connected' | 'error' | 'closed';

export interface WorkspaceTab {
  kind: TabKind;
  tabId: string;
  vmId: number;
  vmName: string;
  vmHost: string;
  vmPort: number;
  sessionId: number | null;
  status: TabStatus;
  error?: string;
  reconnectNonce?: number;
  initialInput?: string;
}

type TabMachine = Pick<Vm, 'id' | 'name' | 'host' | 'port'>;

export interface AppState {
  vaultStatus: AppVaultStatus;
  vaultBusy: boolean;
  error: string | null;
  projects: Project[];
  projectsLoaded: boolean;
  vmsByProject: Record<number, Vm[]>;
  expandedProjects: number[];
  tabs: WorkspaceTab[];
  activeTabId: string | null;
  alertCount: number;
  newProjectRequest: number;
  paletteOpen: boolean;
  settingsOpen: boolean;
  dashboardOpen: boolean;
  screenLocked: boolean;
  allVms: VmWithProject[];
  allVmsFetchedAt: number;
  /** Set once the one-time restore check ran; tabs are saved only from then on. */
  restoreChecked: boolean;
  /** Saved tabs waiting for the restore prompt's answer. */
  pendingRestore: SavedTabs | null;

  init: () => Promise<void>;
  vaultSetup: (masterPassword: string) => Promise<void>;
  vaultUnlock: (masterPassword: string) => Promise<void>;
  vaultLock: () => Promise<void>;
  lockScreen: () => void;
  unlockScreen: () => void;
  setError: (text: string | null) => void;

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
  requestNewProject: () => void;
  refreshAlertCount: () => Promise<void>;
  setAlertCount: (n: number) => void;
  setPaletteOpen: (open: boolean) => void;
  setSettingsOpen: (open: boolean) => void;
  setDashboardOpen: (open: boolean) => void;

  openTerminal: (vm: TabMachine) => void;
  openSftp: (vm: TabMachine) => void;
  openTerminalFrom: (tab: WorkspaceTab, path?: string | null) => void;
  openMonitor: (vm: TabMachine) => void;
  openDb: (vm: TabMachine) => void;
  setActiveTab: (id: string | null) => void;
  closeTab: (id: string) => Promise<void>;
  closeOtherTabs: (id: string, which: 'others' | 'right') => Promise<void>;
  duplicateTab: (id: string) => void;
  requestReconnect: (id: string) => void;
  updateTab: (id: string, fields: Partial<WorkspaceTab>) => void;
  restoreTabs: (saved: SavedTabs['tabs'], activeIndex: number) => Promise<number>;
  runRestoreCheck: (restoreSetting: 'ask' | 'always' | 'never') => Promise<void>;
  answerRestore: (restore: boolean) => Promise<void>;
}

export const ALL_VMS_TTL_MS = 10000;

export function newTabId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      /* not a secure context: fall through */
    }
  }
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const byName = <T extends { name: string }>(list: T[]) => [...list].sort((a, b) => a.name.localeCompare(b.name));

function makeTab(kind: TabKind, vm: TabMachine): WorkspaceTab {
  const live = kind === 'terminal' || kind === 'sftp';
  return {
    kind,
    tabId: newTabId(),
    vmId: vm.id,
    vmName: vm.name,
    vmHost: vm.host,
    vmPort: vm.port,
    sessionId: null,
    status: live ? 'connecting' : 'connected',
  };
}

export function createAppStore(client: CoreClient = core, forgetVm: (vmId: number) => void = (id) => useBookmarks.getState().forgetVm(id)) {
  return create<AppState>()((set, get) => {
    /** Ends a tab's session; failures are ignored, the tab goes anyway. */
    const endSession = async (tab: WorkspaceTab) => {
      if (tab.sessionId === null || tab.status === 'closed') return;
      try {
        if (tab.kind === 'sftp') await client.sftpClose(tab.sessionId);
        else if (tab.kind === 'terminal') await client.sshDisconnect(tab.sessionId);
      } catch {
        /* the session is gone either way */
      }
    };

    const addTab = (tab: WorkspaceTab) => set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.tabId }));

    const openSingle = (kind: TabKind, vm: TabMachine) => {
      const existing = get().tabs.find((t) => t.kind === kind && t.vmId === vm.id);
      if (existing) set({ activeTabId: existing.tabId });
      else addTab(makeTab(kind, vm));
    };

    const afterUnlock = async () => {
      await get().refreshProjects();
      await get().refreshAlertCount();
    };

    return {
      vaultStatus: 'unknown',
      vaultBusy: false,
      error: null,
      projects: [],
      projectsLoaded: false,
      vmsByProject: {},
      expandedProjects: [],
      tabs: [],
      activeTabId: null,
      alertCount: 0,
      newProjectRequest: 0,
      paletteOpen: false,
      settingsOpen: false,
      dashboardOpen: false,
      screenLocked: false,
      allVms: [],
      allVmsFetchedAt: 0,
      restoreChecked: false,
      pendingRestore: null,

      init: async () => {
        let status: AppVaultStatus;
        try {
          status = await client.vaultStatus();
        } catch (e) {
          set({ error: errorText(e) });
          return;
        }
        if (status === 'locked') {
          try {
            if (await client.vaultTryAutoUnlock()) status = 'unlocked';
          } catch (e) {
            set({ error: errorText(e) });
          }
        }
        set({ vaultStatus: status });
        if (status === 'unlocked') await afterUnlock();
      },

      vaultSetup: async (pw) => {
        set({ vaultBusy: true, error: null });
        try {
          await client.vaultSetup(pw);
          set({ vaultStatus: 'unlocked', screenLocked: false });
          await get().refreshProjects();
        } catch (e) {
          set({ error: errorText(e) });
        } finally {
          set({ vaultBusy: false });
        }
      },

      vaultUnlock: async (pw) => {
        set({ vaultBusy: true, error: null });
        try {
          await client.vaultUnlock(pw);
          set({ vaultStatus: 'unlocked' });
          // The badge shows the real count at once, as after an automatic unlock.
          await afterUnlock();
        } catch (e) {
          set({ error: errorText(e) });
        } finally {
          set({ vaultBusy: false });
        }
      },

      vaultLock: async () => {
        for (const tab of get().tabs) await endSession(tab);
        try {
          await client.vaultLock();
        } catch (e) {
          notify.error(e);
          return;
        }
        set({ vaultStatus: 'locked', screenLocked: false, tabs: [], activeTabId: null, projectsLoaded: false });
      },

      lockScreen: () => set({ screenLocked: true }),
      unlockScreen: () => set({ screenLocked: false }),

      setError: (text) => {
        if (text && get().vaultStatus === 'unlocked') notify.error(text);
        else set({ error: text || null });
      },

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

      requestNewProject: () => set((s) => ({ newProjectRequest: s.newProjectRequest + 1 })),

      refreshAlertCount: async () => {
        try {
          const o = await client.monitorOverview();
          set({ alertCount: o.unacknowledgedEvents });
        } catch {
          /* the next event brings the count */
        }
      },
      setAlertCount: (n) => set({ alertCount: n }),
      setPaletteOpen: (open) => set({ paletteOpen: open }),
      setSettingsOpen: (open) => set({ settingsOpen: open }),
      setDashboardOpen: (open) => set({ dashboardOpen: open }),

      openTerminal: (vm) => addTab(makeTab('terminal', vm)),
      openSftp: (vm) => addTab(makeTab('sftp', vm)),
      openTerminalFrom: (tab, path) => {
        const t = makeTab('terminal', { id: tab.vmId, name: tab.vmName, host: tab.vmHost, port: tab.vmPort });
        if (path) t.initialInput = cdCommand(path);
        addTab(t);
      },
      openMonitor: (vm) => openSingle('monitor', vm),
      openDb: (vm) => openSingle('db', vm),
      setActiveTab: (id) => set({ activeTabId: id }),

      closeTab: async (id) => {
        const tab = get().tabs.find((t) => t.tabId === id);
        if (!tab) return;
        await endSession(tab);
        set((s) => {
          const tabs = s.tabs.filter((t) => t.tabId !== id);
          const activeTabId = s.activeTabId === id ? (tabs.length ? tabs[tabs.length - 1].tabId : null) : s.activeTabId;
          return { tabs, activeTabId };
        });
      },

      closeOtherTabs: async (id, which) => {
        const all = get().tabs;
        const idx = all.findIndex((t) => t.tabId === id);
        if (idx < 0) return;
        const doomed = which === 'others' ? all.filter((t) => t.tabId !== id) : all.slice(idx + 1);
        for (const t of doomed) await endSession(t);
        const gone = new Set(doomed.map((t) => t.tabId));
        set((s) => ({ tabs: s.tabs.filter((t) => !gone.has(t.tabId)), activeTabId: id }));
      },

      duplicateTab: (id) => {
        const tab = get().tabs.find((t) => t.tabId === id);
        if (!tab || (tab.kind !== 'terminal' && tab.kind !== 'sftp')) return;
        const copy: WorkspaceTab = { ...tab, tabId: newTabId(), sessionId: null, status: 'connecting', error: undefined, reconnectNonce: 0 };
        delete copy.error;
        addTab(copy);
      },

      requestReconnect: (id) =>
        set((s) => ({
          tabs: s.tabs.map((t) => (t.tabId === id ? { ...t, reconnectNonce: (t.reconnectNonce ?? 0) + 1 } : t)),
          activeTabId: id,
        })),

      updateTab: (id, fields) => set((s) => ({ tabs: s.tabs.map((t) => (t.tabId === id ? { ...t, ...fields } : t)) })),

      restoreTabs: async (saved, activeIndex) => {
        const all = await get().loadAllVms(true);
        const byId = new Map(all.map((v) => [v.id, v]));
        let opened = 0;
        let activeId: string | null = null;
        saved.forEach((entry, i) => {
          const vm = byId.get(entry.vmId);
          if (!vm) return;
          const open = entry.kind === 'sftp' ? get().openSftp : entry.kind === 'monitor' ? get().openMonitor : entry.kind === 'db' ? get().openDb : get().openTerminal;
          open(vm);
          opened++;
          if (i === activeIndex) activeId = get().activeTabId;
        });
        if (activeId) set({ activeTabId: activeId });
        return opened;
      },

      runRestoreCheck: async (restoreSetting) => {
        if (get().restoreChecked) return;
        set({ restoreChecked: true });
        const saved = readSavedTabs();
        if (!saved) return;
        if (saved.expandedProjects.length > 0) get().setExpandedProjects(saved.expandedProjects);
        if (saved.tabs.length === 0 || restoreSetting === 'never') return;
        if (restoreSetting === 'always') await get().restoreTabs(saved.tabs, saved.activeIndex);
        else set({ pendingRestore: saved });
      },

      answerRestore: async (restore) => {
        const saved = get().pendingRestore;
        set({ pendingRestore: null });
        if (!saved) return;
        if (restore) await get().restoreTabs(saved.tabs, saved.activeIndex);
        else clearSavedTabs();
      },
    };
  });
}

export type AppStore = ReturnType<typeof createAppStore>;
export const useApp = createAppStore();
