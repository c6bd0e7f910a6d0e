// Text catalogues compiled into the page: locales/<lang>/<namespace>.json. English is the default
// and the fallback (also for empty texts); the operating system's language is never consulted.
import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';

type Catalogue = Record<string, Record<string, unknown>>;

const files = import.meta.glob('../locales/*/*.json', { eager: true, import: 'default' }) as Record<string, object>;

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

export const catalogues = collectCatalogues(files);
export const namespaces = Object.keys(catalogues.en ?? {}).sort();

export function createI18n(resources: Record<string, Catalogue> = catalogues): I18n {
  const inst = i18next.createInstance();
  void inst.use(initReactI18next).init({
    resources,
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

/** Switches every shown text at once; the current language again does nothing. */
export function setLanguage(code: string, inst: I18n = i18n): void {
  if (inst.language === code) return;
  void inst.changeLanguage(code);
}
