// The persisted interface preferences ("zorva.settings", versioned form, version 8).
// Loaded synchronously before the first render; every change writes the whole record.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { overlay, safeStorage } from './storage';

export type RestoreTabs = 'ask' | 'always' | 'never';
export type ThemePreference = 'system' | 'light' | 'dark';

export interface UiSettingsFields {
  terminalFontSize: number;
  terminalScrollback: number;
  cursorBlink: boolean;
  restoreTabs: RestoreTabs;
  theme: ThemePreference;
  onboardingDone: boolean;
  autoLockMinutes: number;
  sidebarWidth: number;
  language: string;
  dbTreeWidth: number;
}

export interface UiSettings extends UiSettingsFields {
  update: (partial: Partial<UiSettingsFields>) => void;
  reset: () => void;
}

export const SETTINGS_KEY = 'zorva.settings';
export const SETTINGS_VERSION = 8;

export const SETTINGS_DEFAULTS: UiSettingsFields = {
  terminalFontSize: 13,
  terminalScrollback: 5000,
  cursorBlink: true,
  restoreTabs: 'ask',
  theme: 'system',
  onboardingDone: false,
  autoLockMinutes: 15,
  sidebarWidth: 288,
  language: 'en',
  dbTreeWidth: 224,
};

export const LANGUAGES: { code: string; label: string }[] = [
  { code: 'en', label: 'English' },
  { code: 'vi', label: 'Tiếng Việt' },
  { code: 'pt', label: 'Português' },
  { code: 'es', label: 'Español' },
  { code: 'zh', label: '简体中文' },
  { code: 'ja', label: '日本語' },
  { code: 'fr', label: 'Français' },
];

const CHOICES: Partial<Record<keyof UiSettingsFields, readonly string[]>> = {
  theme: ['system', 'light', 'dark'],
  restoreTabs: ['ask', 'always', 'never'],
};

/** Drops stored fields of the wrong kind (a corrupted record), so they keep their defaults. */
export function sanitizeSettings(stored: unknown): Partial<UiSettingsFields> {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(stored as Record<string, unknown>)) {
    const key = k as keyof UiSettingsFields;
    if (!(key in SETTINGS_DEFAULTS)) continue;
    const want = typeof SETTINGS_DEFAULTS[key];
    if (v === null) out[k] = null;
    else if (typeof v !== want) continue;
    else if (want === 'number' && !Number.isFinite(v)) continue;
    else if (CHOICES[key] && !CHOICES[key]!.includes(v as string)) continue;
    else out[k] = v;
  }
  return out as Partial<UiSettingsFields>;
}

/** A record written by any other version: older records count as having finished the guide. */
export function migrateSettings(stored: unknown): UiSettingsFields {
  const raw = sanitizeSettings(stored) as Record<string, unknown>;
  const s = overlay(SETTINGS_DEFAULTS, raw);
  const fill = <K extends keyof UiSettingsFields>(k: K, v: UiSettingsFields[K]) => {
    if (raw[k] === null || raw[k] === undefined) s[k] = v;
  };
  fill('theme', 'system');
  fill('onboardingDone', true);
  fill('autoLockMinutes', SETTINGS_DEFAULTS.autoLockMinutes);
  fill('sidebarWidth', SETTINGS_DEFAULTS.sidebarWidth);
  fill('language', SETTINGS_DEFAULTS.language);
  fill('dbTreeWidth', SETTINGS_DEFAULTS.dbTreeWidth);
  return s;
}

function pickFields(s: UiSettings): UiSettingsFields {
  return overlay(SETTINGS_DEFAULTS, s);
}

export function createSettingsStore() {
  return create<UiSettings>()(
    persist(
      (set) => ({
        ...SETTINGS_DEFAULTS,
        update: (partial) => set(partial),
        reset: () => set({ ...SETTINGS_DEFAULTS }),
      }),
      {
        name: SETTINGS_KEY,
        version: SETTINGS_VERSION,
        storage: createJSONStorage(() => safeStorage),
        partialize: pickFields,
        migrate: (persisted) => migrateSettings(persisted) as unknown as UiSettings,
        merge: (persisted, current) => {
          // A null stored in the current version is as good as missing.
          const clean = Object.fromEntries(Object.entries(sanitizeSettings(persisted)).filter(([, v]) => v !== null));
          return { ...current, ...overlay(SETTINGS_DEFAULTS, clean) };
        },
      },
    ),
  );
}

export const useSettings = createSettingsStore();
