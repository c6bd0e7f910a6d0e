// Applies the stored theme and language before the first render and follows every later change
// of either preference. Page thread only.
import type { i18n as I18n } from 'i18next';
import { useSettings } from './core/settings';
import { setThemePreference } from './core/theme';
import { i18n, setLanguage } from './i18n';

export function startPreferences(store: typeof useSettings = useSettings, inst: I18n = i18n): () => void {
  const s = store.getState();
  setThemePreference(s.theme);
  setLanguage(s.language, inst);
  return store.subscribe((next, prev) => {
    if (next.theme !== prev.theme) setThemePreference(next.theme);
    if (next.language !== prev.language) setLanguage(next.language, inst);
  });
}
