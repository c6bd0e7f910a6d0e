// The tabs of the last session ("zorva.session", plain JSON). Written only by the application
// root while the vault is unlocked and after its one-time restore check.
import { safeStorage } from './storage';

export type TabKind = 'terminal' | 'sftp' | 'monitor' | 'db';

export interface SavedTabs {
  tabs: { kind: TabKind; vmId: number }[];
  activeIndex: number;
  expandedProjects: number[];
  savedAt: string;
}

export const SESSION_KEY = 'zorva.session';

export function saveTabs(
  tabs: { kind: TabKind; vmId: number; tabId: string }[],
  activeTabId: string | null,
  expandedProjects: number[],
): void {
  const idx = tabs.findIndex((t) => t.tabId === activeTabId);
  const record: SavedTabs = {
    tabs: tabs.map((t) => ({ kind: t.kind, vmId: t.vmId })),
    activeIndex: idx < 0 ? 0 : idx,
    expandedProjects: [...expandedProjects],
    savedAt: new Date().toISOString(),
  };
  safeStorage.setItem(SESSION_KEY, JSON.stringify(record));
}

export function readSavedTabs(): SavedTabs | null {
  const text = safeStorage.getItem(SESSION_KEY);
  if (text === null) return null;
  try {
    const v = JSON.parse(text);
    if (!v || typeof v !== 'object') return null;
    return {
      tabs: Array.isArray(v.tabs) ? v.tabs.filter((t: unknown) => t && typeof t === 'object') : [],
      activeIndex: Number.isInteger(v.activeIndex) ? v.activeIndex : 0,
      expandedProjects: Array.isArray(v.expandedProjects) ? v.expandedProjects.filter(Number.isFinite) : [],
      savedAt: typeof v.savedAt === 'string' ? v.savedAt : '',
    };
  } catch {
    return null;
  }
}

/** Keeps the record but forgets its tabs (the restore prompt's Dismiss). */
export function clearSavedTabs(): void {
  const text = safeStorage.getItem(SESSION_KEY);
  if (text === null) return;
  try {
    const v = JSON.parse(text);
    if (v && typeof v === 'object') safeStorage.setItem(SESSION_KEY, JSON.stringify({ ...v, tabs: [] }));
  } catch {
    /* unreadable: nothing to keep */
  }
}
