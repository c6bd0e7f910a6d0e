// What opens over the workspace: the palette, settings, the dashboard, the new-project request
// the sidebar answers, and the alert badge's count.
import type { SliceCreator } from './slice';

export interface OverlaysSlice {
  alertCount: number;
  newProjectRequest: number;
  paletteOpen: boolean;
  settingsOpen: boolean;
  dashboardOpen: boolean;

  requestNewProject: () => void;
  refreshAlertCount: () => Promise<void>;
  setAlertCount: (n: number) => void;
  setPaletteOpen: (open: boolean) => void;
  setSettingsOpen: (open: boolean) => void;
  setDashboardOpen: (open: boolean) => void;
}

export const createOverlaysSlice: SliceCreator<OverlaysSlice> = (set, _get, { client }) => ({
  alertCount: 0,
  newProjectRequest: 0,
  paletteOpen: false,
  settingsOpen: false,
  dashboardOpen: false,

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
});
