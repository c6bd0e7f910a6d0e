// Text catalogues compiled into the page: locales/<lang>/<namespace>.json. English is the default
// and the fallback (also for empty texts); the operating system's language is never consulted.
// English is part of the page's first script; every other language is a script of its own
// (vite.config.ts), loaded the first time it is chosen, so start-up parses one language, not seven.
import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';

export type Catalogue = Record<string, Record<string, unknown>>;

const english = import.meta.glob('../locales/en/*.json', { eager: true, import: 'default' }) as Record<string, object>;
const later = import.meta.glob('../locales/*/index.ts', { import: 'default' }) as Record<
  string,
  () => Promise<Record<string, object>>
>;

/** Groups catalogue files by language and namespace; paths of another form are ignored. */
export function collectCatalogues(entries: Record<string, object>): Record<string, Catalogue> {
  const out: Record<string, Catalogue> = {};
  for (const [path, body] of Object.entries(entries)) {
    const m = /\/locales\/([a-z]{2})\/([^/]+)\.json$/.exec(path);
    if (!m) continue;
    (out[m[1]] ??= {})[m[2]] = body as Record<string, unknown>;
  }
  return out;
}

/** The catalogues at hand when the page starts: English only. */
export const catalogues = collectCatalogues(english);
export const namespaces = Object.keys(catalogues.en ?? {}).sort();
const loaders = Object.fromEntries(
  Object.entries(later).map(([path, load]) => [/\/locales\/([a-z]{2})\//.exec(path)?.[1] ?? path, load]),
);
/** Every language with a catalogue, English first. */
export const languages = ['en', ...Object.keys(loaders).sort()];

/** One language's catalogue, loading its script if need be; none for a language without one. */
export async function loadCatalogue(code: string): Promise<Catalogue | undefined> {
  if (catalogues[code]) return catalogues[code];
  const load = loaders[code];
  if (!load) return undefined;
  // The script holds its folder's files by their own names, "./app.json".
  const files = await load();
  const named = Object.entries(files).map(([name, body]) => [`/locales/${code}/${name.replace(/^\.\//, '')}`, body]);
  return collectCatalogues(Object.fromEntries(named))[code];
}

export function createI18n(resources: Record<string, Catalogue> = catalogues): I18n {
  const inst = i18next.createInstance();
  void inst.use(initReactI18next).init({
    // A copy: languages loaded later are added to this instance's table, not to the caller's.
    resources: { ...resources },
    lng: 'en',
    fallbackLng: 'en',
    ns: Object.keys(resources.en ?? {}),
    defaultNS: 'common',
    interpolation: { escapeValue: false },
    returnEmptyString: false,
    returnNull: false,
    initAsync: false,
  });
  return inst;
}

export const i18n = createI18n();

// The language each instance was last asked for: a choice made while an earlier one was still
// loading wins over it.
const wanted = new WeakMap<I18n, string>();

/**
 * Switches every shown text to the language, at once when its catalogue is at hand, else as soon
 * as it has loaded; the current language again does nothing. A language without a catalogue
 * shows the English texts.
 */
export function setLanguage(code: string, inst: I18n = i18n, load = loadCatalogue): Promise<void> {
  wanted.set(inst, code);
  if (inst.language === code) return Promise.resolve();
  const apply = async () => {
    if (wanted.get(inst) === code && inst.language !== code) await inst.changeLanguage(code);
  };
  if (inst.getDataByLanguage(code)) return apply();
  return load(code).then(
    (cat) => {
      for (const [ns, body] of Object.entries(cat ?? {})) inst.addResourceBundle(code, ns, body, true, true);
      return apply();
    },
    (e: unknown) => {
      // The texts stay in the language shown; nothing else depends on the switch.
      console.error(`the ${code} texts could not be loaded`, e);
    },
  );
}
