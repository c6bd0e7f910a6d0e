// Saved, recent and last folders of the file browser ("zorva.bookmarks", versioned, version 2).
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { overlay, safeStorage } from './storage';

export interface FolderBookmarkFields {
  remote: Record<string, string[]>;
  local: string[];
  recentRemote: Record<string, string[]>;
  recentLocal: string[];
  lastRemote: Record<string, string>;
  lastLocal: string | null;
}

export interface FolderBookmarks extends FolderBookmarkFields {
  toggleRemote: (vmId: number, path: string) => void;
  toggleLocal: (path: string) => void;
  visitRemote: (vmId: number, path: string) => void;
  visitLocal: (path: string) => void;
  forgetVm: (vmId: number) => void;
}

export const BOOKMARKS_KEY = 'zorva.bookmarks';
export const BOOKMARKS_VERSION = 2;
export const RECENT_LIMIT = 15;

export const BOOKMARK_DEFAULTS: FolderBookmarkFields = {
  remote: {},
  local: [],
  recentRemote: {},
  recentLocal: [],
  lastRemote: {},
  lastLocal: null,
};

const isList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');
const isMap = <V>(v: unknown, ok: (x: unknown) => x is V): v is Record<string, V> =>
  !!v && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every(ok);
const isText = (v: unknown): v is string => typeof v === 'string';

/** Keeps only the stored fields of the right shape (a corrupted record falls back field by field). */
export function sanitizeBookmarks(stored: unknown): FolderBookmarkFields {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  return {
    remote: isMap(s.remote, isList) ? s.remote : {},
    local: isList(s.local) ? s.local : [],
    recentRemote: isMap(s.recentRemote, isList) ? s.recentRemote : {},
    recentLocal: isList(s.recentLocal) ? s.recentLocal : [],
    lastRemote: isMap(s.lastRemote, isText) ? s.lastRemote : {},
    lastLocal: typeof s.lastLocal === 'string' ? s.lastLocal : null,
  };
}

/** Adds or removes a trimmed path in a sorted list; a blank path changes nothing. */
export function toggled(list: string[], path: string): string[] {
  const p = path.trim();
  if (p === '') return list;
  if (list.includes(p)) return list.filter((x) => x !== p);
  return [...list, p].sort((a, b) => a.localeCompare(b));
}

/** Moves a trimmed path to the front of a recent list of at most 15. */
export function visited(list: string[], path: string): string[] {
  const p = path.trim();
  if (p === '' || list[0] === p) return list;
  return [p, ...list.filter((x) => x !== p)].slice(0, RECENT_LIMIT);
}

function without<V>(obj: Record<string, V>, key: string): Record<string, V> {
  const out = { ...obj };
  delete out[key];
  return out;
}

export function createBookmarksStore() {
  return create<FolderBookmarks>()(
    persist(
      (set) => ({
        ...BOOKMARK_DEFAULTS,
        toggleRemote: (vmId, path) =>
          set((s) => ({ remote: { ...s.remote, [String(vmId)]: toggled(s.remote[String(vmId)] ?? [], path) } })),
        toggleLocal: (path) => set((s) => ({ local: toggled(s.local, path) })),
        visitRemote: (vmId, path) =>
          set((s) => {
            const p = path.trim();
            if (p === '') return {};
            const k = String(vmId);
            const old = s.recentRemote[k] ?? [];
            const next = visited(old, p);
            return {
              recentRemote: next === old ? s.recentRemote : { ...s.recentRemote, [k]: next },
              lastRemote: s.lastRemote[k] === p ? s.lastRemote : { ...s.lastRemote, [k]: p },
            };
          }),
        visitLocal: (path) =>
          set((s) => {
            const p = path.trim();
            if (p === '') return {};
            return { recentLocal: visited(s.recentLocal, p), lastLocal: p };
          }),
        forgetVm: (vmId) =>
          set((s) => {
            const k = String(vmId);
            return { remote: without(s.remote, k), recentRemote: without(s.recentRemote, k), lastRemote: without(s.lastRemote, k) };
          }),
      }),
      {
        name: BOOKMARKS_KEY,
        version: BOOKMARKS_VERSION,
        storage: createJSONStorage(() => safeStorage),
        partialize: (s) => overlay(BOOKMARK_DEFAULTS, s),
        migrate: (persisted) => sanitizeBookmarks(persisted) as unknown as FolderBookmarks,
        merge: (persisted, current) => ({ ...current, ...sanitizeBookmarks(persisted) }),
      },
    ),
  );
}

export const useBookmarks = createBookmarksStore();
