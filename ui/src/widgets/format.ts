// Byte sizes, the usage and security colour rules, and local dates and times.
import { i18n } from '../i18n';

const UNITS: readonly string[] = ['B', 'KB', 'MB', 'GB'];

/** Bytes in steps of 1024 up to the last of `units`; one decimal below 10 of a larger unit. */
export function formatBytes(bytes: number, units: readonly string[] = UNITS): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = value < 10 && unit > 0 ? value.toFixed(1) : String(Math.round(value));
  return `${text} ${units[unit]}`;
}

export type ColourRole = 'ok' | 'warn' | 'danger' | 'accent';

/** CPU, memory or disk use: 90 or more danger, 80 or more warning, else ok. */
export function usageColor(pct: number): ColourRole {
  return pct >= 90 ? 'danger' : pct >= 80 ? 'warn' : 'ok';
}

/** Security score: 90 or more ok, 75 or more accent, 50 or more warning, else danger. */
export function securityColor(pct: number): ColourRole {
  return pct >= 90 ? 'ok' : pct >= 75 ? 'accent' : pct >= 50 ? 'warn' : 'danger';
}

/** The same thresholds as solid background tokens. */
export function securitySolid(pct: number): string {
  return `var(--${securityColor(pct)}-solid)`;
}

export const roleText = (r: ColourRole) => `var(--${r})`;

// The core writes times as ISO texts; one it cannot parse is shown as it came. Dates and times
// are written the way the chosen language writes them (the clock is the system's), not the
// environment's default locale.
// One formatter per language and form, made once: toLocale…String(lang) builds a new one on
// every call, which costs a list of 2,000 dates a second. The options are those the three
// methods use by default.
const FORMS = {
  dateTime: { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' },
  date: { year: 'numeric', month: 'numeric', day: 'numeric' },
  time: { hour: 'numeric', minute: 'numeric', second: 'numeric' },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>;
const formatters = new Map<string, Intl.DateTimeFormat>();
const when = (text: string, form: keyof typeof FORMS) => {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  const lang = i18n.language || 'en';
  const key = `${form} ${lang}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(lang, FORMS[form]);
    formatters.set(key, f);
  }
  return f.format(d);
};
export const localDateTime = (text: string) => when(text, 'dateTime');
export const localDate = (text: string) => when(text, 'date');
export const localTime = (text: string) => when(text, 'time');
