// The workspace tabs: which are open, which is active, each live tab's session and status, and
// the one-time restore of the tabs saved at the last exit.
import { cdCommand } from '../quote';
import { clearSavedTabs, readSavedTabs, type SavedTabs, type TabKind } from '../saved_tabs';
import type { Vm } from '../types';
import type { SliceCreator } from './slice';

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

export interface WorkspaceSlice {
  tabs: WorkspaceTab[];
  activeTabId: string | null;
  /** Set once the one-time restore check ran; tabs are saved only from then on. */
  restoreChecked: boolean;
  /** Saved tabs waiting for the restore prompt's answer. */
  pendingRestore: SavedTabs | null;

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
  /** Ends every tab's session, one after the other; the tabs stay. */
  endAllSessions: () => Promise<void>;
  restoreTabs: (saved: SavedTabs['tabs'], activeIndex: number) => Promise<number>;
  runRestoreCheck: (restoreSetting: 'ask' | 'always' | 'never') => Promise<void>;
  answerRestore: (restore: boolean) => Promise<void>;
}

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

export const createWorkspaceSlice: SliceCreator<WorkspaceSlice> = (set, get, { client }) => {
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

  return {
    tabs: [],
    activeTabId: null,
    restoreChecked: false,
    pendingRestore: null,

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

    endAllSessions: async () => {
      for (const tab of get().tabs) await endSession(tab);
    },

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
};
