// The backups panel's rules: frequencies, the cap field, badges and file names.

export const FREQUENCIES = [
  { key: 'hourly', secs: 3600 },
  { key: 'every6Hours', secs: 21600 },
  { key: 'daily', secs: 86400 },
  { key: 'weekly', secs: 604800 },
] as const;

/** The catalogue key of a frequency's label, or null for another interval. */
export const frequencyKey = (secs: number) => FREQUENCIES.find((f) => f.secs === secs)?.key ?? null;

/** The interval as the "every" badge names it: a frequency's label, else the seconds and "s". */
export function intervalText(secs: number, label: (key: string) => string): string {
  const key = frequencyKey(secs);
  return key ? label(key) : `${secs}s`;
}

/** The maximum total in whole MB (halves up) when the field reads as a finite number above 0. */
export function parseMaxTotal(text: string): number | null {
  const s = text.trim();
  if (s === '') return null;
  const n = Number(s);
  return Number.isFinite(n) && n > 0 ? Math.floor(n + 0.5) : null;
}

/** The part of a path after its last "/" or "\". */
export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
