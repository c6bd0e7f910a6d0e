// Applies the stored theme and language before the first render and follows every later change
// of either preference. Page thread only.
import type { i18n as I18n } from 'i18next';
import { useSettings } from './core/settings';
import { setThemePreference } from './core/theme';
import { i18n, setLanguage } from './i18n';

/** `ready` settles once the stored language's texts are in, which the first render waits for. */
export function startPreferences(
  store: typeof useSettings = useSettings,
  inst: I18n = i18n,
): { ready: Promise<void>; stop: () => void } {
  const s = store.getState();
  setThemePreference(s.theme);
  const ready = setLanguage(s.language, inst);
  const stop = store.subscribe((next, prev) => {
    if (next.theme !== prev.theme) setThemePreference(next.theme);
    if (next.language !== prev.language) void setLanguage(next.language, inst);
  });
  return { ready, stop };
}
