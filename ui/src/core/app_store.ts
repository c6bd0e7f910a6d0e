// The page-wide state behind the application root, one store made of four slices (store/):
// the vault, the inventory of projects and machines, the workspace tabs, and the overlays with
// the alert count. In memory only; page thread only.
import { create } from 'zustand';
import { useBookmarks } from './bookmarks';
import { core, type CoreClient } from './client';
import { createInventorySlice } from './store/inventory';
import { createOverlaysSlice } from './store/overlays';
import type { AppState, StoreDeps } from './store/slice';
import { createVaultSlice } from './store/vault';
import { createWorkspaceSlice } from './store/workspace';

export type { AppState } from './store/slice';
export type { AppVaultStatus } from './store/vault';
export { ALL_VMS_TTL_MS } from './store/inventory';
export { newTabId, type TabStatus, type WorkspaceTab } from './store/workspace';

export function createAppStore(client: CoreClient = core, forgetVm: (vmId: number) => void = (id) => useBookmarks.getState().forgetVm(id)) {
  const deps: StoreDeps = { client, forgetVm };
  return create<AppState>()((set, get) => ({
    ...createVaultSlice(set, get, deps),
    ...createInventorySlice(set, get, deps),
    ...createWorkspaceSlice(set, get, deps),
    ...createOverlaysSlice(set, get, deps),
  }));
}

export type AppStore = ReturnType<typeof createAppStore>;
export const useApp = createAppStore();
