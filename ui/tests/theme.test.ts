import { describe, expect, it, vi } from 'vitest';

describe('theme', () => {
  it('follows the system scheme only while the preference is "system", with one listener', async () => {
    const listeners = new Set<() => void>();
    const mql = {
      matches: false,
      addEventListener: vi.fn((_: string, f: () => void) => listeners.add(f)),
      removeEventListener: vi.fn((_: string, f: () => void) => listeners.delete(f)),
    };
    window.matchMedia = vi.fn(() => mql) as never;
    const { setBackend } = await import('../src/core/transport');
    const frames: unknown[] = [];
    setBackend({ send: async (c) => { frames.push(c.kind === 'shell' ? c.args : null); return { ok: true, value: null }; } });
    const { setThemePreference, currentTheme } = await import('../src/core/theme');
    const seen: string[] = [];
    window.addEventListener('zorva:theme-change', (e) => seen.push((e as CustomEvent).detail));

    setThemePreference('system');
    setThemePreference('system');
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(listeners.size).toBe(1);
    mql.matches = true;
    listeners.forEach((f) => f());
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(currentTheme()).toBe('dark');

    setThemePreference('light');
    expect(listeners.size).toBe(0);
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(seen).toEqual(['light', 'light', 'dark', 'light']);
    await Promise.resolve();
    expect(frames).toContainEqual({ theme: 'dark' });
  });
});
