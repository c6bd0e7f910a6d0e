import { describe, expect, it } from 'vitest';
import { createSettingsStore } from '../src/core/settings';
import { createI18n } from '../src/i18n';
import { startPreferences } from '../src/startup';

describe('preferences at start', () => {
  it('applies the stored theme and language, then follows their changes without a reload', () => {
    localStorage.setItem('zorva.settings', JSON.stringify({ state: { theme: 'dark', language: 'fr' }, version: 8 }));
    const store = createSettingsStore();
    const inst = createI18n({ en: { common: { x: 'English' } }, fr: { common: { x: 'Français' } } });
    const { stop } = startPreferences(store, inst);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(inst.t('x')).toBe('Français');
    store.getState().update({ theme: 'light', language: 'en' });
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(inst.t('x')).toBe('English');
    stop();
    store.getState().update({ theme: 'dark' });
    expect(document.documentElement.dataset.theme).toBe('light');
  });
});
