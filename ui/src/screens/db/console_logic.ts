// The console's rules: which statements ask before running, and the per-target history.
import { safeStorage } from '../../core/storage';

const DESTRUCTIVE = [
  /\bdrop\s+(table|database|schema|collection|index)\b/i,
  /\btruncate\b/i,
  /\bdelete\s+from\b(?![\s\S]*\bwhere\b)/i,
  /\bupdate\b(?![\s\S]*\bwhere\b)[\s\S]*\bset\b/i,
  /\.drop(Database)?\s*\(/i,
  /\.(deleteMany|deleteOne|remove)\s*\(/i,
  /\.(updateMany|updateOne)\s*\(\s*\{\s*\}/i,
  /\bflushall\b/i,
  /\bflushdb\b/i,
];

/** True when any ";"-separated piece of the statement looks like it drops, deletes or overwrites. */
export function isDestructive(statement: string): boolean {
  return statement
    .trim()
    .split(';')
    .some((piece) => DESTRUCTIVE.some((re) => re.test(piece)));
}

/** The statement as the danger question quotes it. */
export const quoteStatement = (s: string) => (s.length > 300 ? `${s.slice(0, 300)}…` : s);

export const HISTORY_MAX = 20;
export const historyKey = (targetId: number) => `zorva.dbConsoleHistory.${targetId}`;

export function readHistory(targetId: number): string[] {
  try {
    const v: unknown = JSON.parse(safeStorage.getItem(historyKey(targetId)) ?? 'null');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** Puts the trimmed statement first (once), keeps 20, writes back; the new list. */
export function addToHistory(targetId: number, history: readonly string[], statement: string): string[] {
  const s = statement.trim();
  if (s === '') return [...history];
  const next = [s, ...history.filter((h) => h !== s)].slice(0, HISTORY_MAX);
  safeStorage.setItem(historyKey(targetId), JSON.stringify(next));
  return next;
}

export const historyLabel = (s: string) => (s.length > 60 ? `${s.slice(0, 60)}…` : s);

export const isApplePlatform = (platform: string) => /Mac|iPhone|iPad/.test(platform);

/** The core's failure for a console it no longer holds. */
export const isUnknownSession = (text: string) => text.toLowerCase().includes('unknown console session');
