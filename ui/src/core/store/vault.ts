// The vault's state on the page: its status, the busy flag of setup and unlock, the gate's error
// text and the screen lock.
import { errorText } from '../errors';
import { notify } from '../toasts';
import type { SliceCreator } from './slice';

export type AppVaultStatus = 'unknown' | 'uninitialized' | 'locked' | 'unlocked';

export interface VaultSlice {
  vaultStatus: AppVaultStatus;
  vaultBusy: boolean;
  error: string | null;
  screenLocked: boolean;

  init: () => Promise<void>;
  vaultSetup: (masterPassword: string) => Promise<void>;
  vaultUnlock: (masterPassword: string) => Promise<void>;
  vaultLock: () => Promise<void>;
  lockScreen: () => void;
  unlockScreen: () => void;
  setError: (text: string | null) => void;
}

export const createVaultSlice: SliceCreator<VaultSlice> = (set, get, { client }) => {
  const afterUnlock = async () => {
    await get().refreshProjects();
    await get().refreshAlertCount();
  };

  return {
    vaultStatus: 'unknown',
    vaultBusy: false,
    error: null,
    screenLocked: false,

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
      await get().endAllSessions();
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
  };
};
