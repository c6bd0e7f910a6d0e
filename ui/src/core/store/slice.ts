// What every slice of the page store is built from: the whole store's set and get (slices call
// each other through get()), the core client and the hooks the store was made with.
import type { StoreApi } from 'zustand';
import type { CoreClient } from '../client';
import type { InventorySlice } from './inventory';
import type { OverlaysSlice } from './overlays';
import type { VaultSlice } from './vault';
import type { WorkspaceSlice } from './workspace';

export type AppState = VaultSlice & InventorySlice & WorkspaceSlice & OverlaysSlice;

export interface StoreDeps {
  client: CoreClient;
  /** Drops what the page remembers of a deleted machine (its bookmarks). */
  forgetVm: (vmId: number) => void;
}

export type SliceCreator<S> = (set: StoreApi<AppState>['setState'], get: () => AppState, deps: StoreDeps) => S;
