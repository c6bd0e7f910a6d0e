// The theme preference acting on the whole page: resolves "system" through the colour-scheme
// query, sets data-theme on the root element and tells the window frame. Page thread only.
import { shellOps } from './transport';
import type { ThemePreference } from './settings';

export type ResolvedTheme = 'light' | 'dark';
const QUERY = '(prefers-color-scheme: dark)';

let preference: ThemePreference = 'system';
let mediaList: MediaQueryList | null = null;
let listening = false;

function media(): MediaQueryList | null {
  if (!mediaList && typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
    mediaList = window.matchMedia(QUERY);
  }
  return mediaList;
}

export function resolveTheme(pref: ThemePreference): ResolvedTheme {
  if (pref === 'light' || pref === 'dark') return pref;
  return media()?.matches ? 'dark' : 'light';
}

export function applyTheme(resolved: ResolvedTheme): void {
  document.documentElement.setAttribute('data-theme', resolved);
  shellOps.windowSetTheme(resolved).catch(() => {});
  window.dispatchEvent(new CustomEvent('zorva:theme-change', { detail: resolved }));
}

const onSystemChange = () => {
  if (preference === 'system') applyTheme(resolveTheme('system'));
};

export function setThemePreference(pref: ThemePreference): void {
  preference = pref;
  const m = media();
  if (m) {
    if (pref === 'system' && !listening) {
      m.addEventListener('change', onSystemChange);
      listening = true;
    } else if (pref !== 'system' && listening) {
      m.removeEventListener('change', onSystemChange);
      listening = false;
    }
  }
  applyTheme(resolveTheme(pref));
}

export function currentTheme(): ResolvedTheme {
  return resolveTheme(preference);
}
