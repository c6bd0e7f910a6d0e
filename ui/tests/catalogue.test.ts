import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { createI18n, languages, loadCatalogue, setLanguage, type Catalogue } from '../src/i18n';
import { parseRich } from '../src/widgets/rich_text';
import { FileBrowserKeys, ShortcutTable } from '../src/core/shortcuts';

type Flat = Record<string, string>;

function flatten(obj: Record<string, unknown>, prefix = '', out: Flat = {}): Flat {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object') flatten(v as Record<string, unknown>, key, out);
    else out[key] = v as string;
  }
  return out;
}

const PLURAL = /_(zero|one|two|few|many|other)$/;
const SINGLE_CATEGORY = new Set(['ja', 'vi', 'zh']);
const EXPECTED_COUNTS: Record<string, number> = {
  app: 15, common: 4, credentials: 56, dashboard: 42, dbAdmin: 78, dbBrowse: 92, filePane: 79, misc: 19,
  monitorView: 163, onboarding: 17, settings: 30, sftpView: 126, shortcuts: 22, sidebar: 40, terminal: 21, vm: 65,
};
const RICH = ['app:empty.searchHint', 'onboarding:step3.description', 'terminal:hint.message', 'terminal:hostKeyMismatch.message', 'vm:importSshConfig.noHosts'];

// Every language's catalogue, loaded the way the page loads one it was not started with.
const catalogues: Record<string, Catalogue> = {};
for (const lang of languages) catalogues[lang] = (await loadCatalogue(lang))!;

const flat: Record<string, Flat> = {};
for (const [lang, nss] of Object.entries(catalogues)) {
  flat[lang] = {};
  for (const [ns, body] of Object.entries(nss)) {
    for (const [k, v] of Object.entries(flatten(body))) flat[lang][`${ns}:${k}`] = v;
  }
}
const en = flat.en;
const base = (k: string) => k.replace(PLURAL, '');
const placeholders = (s: string) => [...s.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();
const tags = (s: string) => parseRich(s).filter((p) => p.tag !== 'text').map((p) => p.tag);

describe('English catalogue', () => {
  it('every text is a non-empty string and plural keys come as _one and _other', () => {
    for (const [k, v] of Object.entries(en)) {
      expect(typeof v, k).toBe('string');
      expect(v.length, k).toBeGreaterThan(0);
      const m = PLURAL.exec(k);
      if (m) {
        expect(['one', 'other'], k).toContain(m[1]);
        expect(en[`${base(k)}_one`], k).toBeDefined();
        expect(en[`${base(k)}_other`], k).toBeDefined();
      }
    }
  });

  it.each(Object.entries(EXPECTED_COUNTS))('namespace %s holds %i texts', (ns, count) => {
    expect(Object.keys(catalogues.en), 'all 16 namespaces exist').toContain(ns);
    expect(Object.keys(en).filter((k) => k.startsWith(`${ns}:`))).toHaveLength(count);
  });

  it('the rich texts carry their markup and the product line is fixed', () => {
    for (const k of RICH) if (en[k] !== undefined) expect(tags(en[k]).length, k).toBeGreaterThan(0);
    if (en['sidebar:footer.versionLabel']) expect(en['sidebar:footer.versionLabel']).toBe('Zorva Manager v{{version}}');
  });
});

describe.each(Object.keys(flat).filter((l) => l !== 'en'))('language %s', (lang) => {
  const other = flat[lang];
  it('has the keys of English with the plural variants its rules need', () => {
    const want = new Set<string>();
    for (const k of Object.keys(en)) {
      if (PLURAL.test(k) && SINGLE_CATEGORY.has(lang)) want.add(`${base(k)}_other`);
      else want.add(k);
    }
    expect(Object.keys(other).filter((k) => !/_many$/.test(k)).sort()).toEqual([...want].sort());
  });
  it('keeps placeholders and rich-text tags', () => {
    for (const [k, v] of Object.entries(other)) {
      const ref = en[k] ?? en[`${base(k)}_other`];
      expect(placeholders(v), k).toEqual(placeholders(ref));
      expect(tags(v), k).toEqual(tags(ref));
    }
  });
});

// Keys used in code: t('key') and t('ns:key') in every source file, relative to the namespace
// that file declares with useTranslation.
function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? sourceFiles(p) : /\.(ts|tsx)$/.test(n) ? [p] : [];
  });
}

describe('keys used in code', () => {
  it('all exist in English', () => {
    const missing: string[] = [];
    let seen = 0;
    for (const file of sourceFiles(join(__dirname, '../src'))) {
      const text = readFileSync(file, 'utf8');
      const decl = /useTranslation\(\s*\[?\s*'(\w+)'/.exec(text);
      const ns = decl ? decl[1] : 'common';
      for (const m of text.matchAll(/\bt\(\s*'([^']+)'/g)) {
        seen++;
        const key = m[1].includes(':') ? m[1] : `${ns}:${m[1]}`;
        if (en[key] === undefined && en[`${key}_one`] === undefined) missing.push(`${file}: ${key}`);
      }
    }
    for (const row of ShortcutTable) if (!en[`shortcuts:actions.${row.actionKey}`]) missing.push(row.actionKey);
    for (const [key] of FileBrowserKeys) if (!en[`shortcuts:fileBrowser.${key}`]) missing.push(key);
    expect(seen).toBeGreaterThan(20);
    expect(missing).toEqual([]);
  });

  it('every text given a count has plural variants, so "1" never reads as many', () => {
    const single: string[] = [];
    for (const file of sourceFiles(join(__dirname, '../src'))) {
      const text = readFileSync(file, 'utf8');
      const decl = /useTranslation\(\s*\[?\s*'(\w+)'/.exec(text);
      const ns = decl ? decl[1] : 'common';
      for (const m of text.matchAll(/\bt\(\s*'([^']+)'\s*,\s*\{([^{}]*)\}/g)) {
        if (!/\bcount\b/.test(m[2])) continue;
        const key = m[1].includes(':') ? m[1] : `${ns}:${m[1]}`;
        if (en[`${key}_one`] === undefined) single.push(`${file}: ${key}`);
      }
    }
    expect(single).toEqual([]);
  });
});

describe('plural forms beyond one and other', () => {
  it.each(['es', 'fr', 'pt'])('%s carries _many equal to _other for every plural text', (lang) => {
    const other = flat[lang];
    for (const k of Object.keys(en).filter((key) => key.endsWith('_other'))) {
      expect(other[`${base(k)}_many`], k).toBe(other[k]);
    }
  });
  it.each([
    ['fr', 1_000_000, 'Restaurer 1000000 onglets de votre dernière session ?'],
    ['es', 1_000_000, '¿Restaurar 1000000 pestañas de tu última sesión?'],
    ['pt', 1_000_000, 'Restaurar 1000000 abas da sua última sessão?'],
    ['fr', 1, 'Restaurer 1 onglet de votre dernière session ?'],
    ['ja', 1, '前回のセッションのタブ 1 個を復元しますか？'],
  ])('%s with count %i uses its own text', async (lang, count, want) => {
    const inst = createI18n();
    await setLanguage(lang, inst);
    expect(inst.t('app:restorePrompt.message', { count })).toBe(want);
  });
});

describe('lookup rules', () => {
  const resources = {
    en: { app: { restorePrompt: { message_one: 'Restore {{count}} tab', message_other: 'Restore {{count}} tabs' }, only: 'English only', empty: 'English' } },
    ja: { app: { restorePrompt: { message_other: '{{count}} 個のタブを復元' }, empty: '' } },
  };
  it.each([
    ['en', 1, 'Restore 1 tab'],
    ['en', 3, 'Restore 3 tabs'],
    ['ja', 1, '1 個のタブを復元'],
    ['ja', 5, '5 個のタブを復元'],
  ])('%s with count %i', (lang, count, want) => {
    const inst = createI18n(resources);
    setLanguage(lang, inst);
    expect(inst.t('app:restorePrompt.message', { count })).toBe(want);
  });
  it('falls back to English for missing and empty texts, and for unknown languages', async () => {
    const inst = createI18n(resources);
    await setLanguage('ja', inst);
    expect(inst.t('app:only')).toBe('English only');
    expect(inst.t('app:empty')).toBe('English');
    await setLanguage('xx', inst);
    expect(inst.t('app:restorePrompt.message', { count: 2 })).toBe('Restore 2 tabs');
  });
  it('inserts values without escaping (the view escapes)', () => {
    const inst = createI18n({ en: { common: { x: 'VM "{{name}}"' } } });
    expect(inst.t('x', { name: '<b>&' })).toBe('VM "<b>&"');
  });
});

describe('languages loaded when chosen', () => {
  const resources = { en: { common: { x: 'English' } } };
  const later = (texts: Record<string, string>) => {
    const pending: Record<string, (c: Catalogue | undefined) => void> = {};
    const load = (code: string) => new Promise<Catalogue | undefined>((resolve) => {
      pending[code] = (c) => resolve(c ?? { common: { x: texts[code] } });
    });
    return { pending, load };
  };

  it('every language folder has its catalogue script, and only English comes with the page', async () => {
    const folders = readdirSync(join(__dirname, '../locales')).sort();
    expect([...languages].sort()).toEqual(folders);
    expect(Object.keys(createI18n().store.data)).toEqual(['en']);
  });

  it('shows the new language once loaded, and a later choice wins over one still loading', async () => {
    const inst = createI18n(resources);
    const { pending, load } = later({ fr: 'Français', ja: '日本語' });
    const fr = setLanguage('fr', inst, load);
    expect(inst.t('x')).toBe('English');
    const ja = setLanguage('ja', inst, load);
    pending.ja(undefined);
    await ja;
    expect(inst.t('x')).toBe('日本語');
    pending.fr(undefined);
    await fr;
    expect(inst.t('x')).toBe('日本語');
    // Loaded once: choosing it again switches at once.
    await setLanguage('en', inst, load);
    void setLanguage('fr', inst, load);
    expect(inst.t('x')).toBe('Français');
  });

  it('a catalogue that fails to load leaves the shown language', async () => {
    const inst = createI18n(resources);
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    await setLanguage('fr', inst, () => Promise.reject(new Error('gone')));
    expect(inst.language).toBe('en');
    expect(inst.t('x')).toBe('English');
    expect(quiet).toHaveBeenCalled();
    quiet.mockRestore();
  });
});
