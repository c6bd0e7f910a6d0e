// The engine table every database screen shares, and the rules about targets that do not need
// a component: whether a detected engine is already a target, and when restore is refused.
import type { DbCredential, DbEngine, DbTarget, DetectedEngine } from '../../core/types';

export const ENGINES: readonly { key: DbEngine; label: string; port: number }[] = [
  { key: 'mysql', label: 'MySQL / MariaDB', port: 3306 },
  { key: 'postgres', label: 'PostgreSQL', port: 5432 },
  { key: 'mongodb', label: 'MongoDB', port: 27017 },
  { key: 'redis', label: 'Redis', port: 6379 },
];

export const engineLabel = (e: string) => ENGINES.find((x) => x.key === e)?.label ?? e;
export const defaultPort = (e: DbEngine) => ENGINES.find((x) => x.key === e)?.port ?? 3306;

/** Targets added from a detection always use this host; it is also the form's default. */
export const DETECTED_HOST = '127.0.0.1';

/** A detected engine counts as added only for a target on exactly the detection host: "localhost"
 *  may resolve elsewhere (another socket or address family), so it is not assumed the same. */
export function isAlreadyAdded(d: Pick<DetectedEngine, 'engine' | 'port'>, targets: Pick<DbTarget, 'engine' | 'port' | 'host'>[]): boolean {
  return targets.some((t) => t.engine === d.engine && t.port === d.port && t.host === DETECTED_HOST);
}

export type RestoreBlock = 'mongoAuth' | 'redis' | null;

/** Why the backups panel cannot restore into this target, or null when it can. A MongoDB archive
 *  fills the client's input, leaving no channel for a password; a Redis snapshot is no command
 *  stream, so the core refuses it. */
export function restoreUnsupported(engine: DbEngine, logins: Pick<DbCredential, 'id'>[]): RestoreBlock {
  if (engine === 'redis') return 'redis';
  if (engine === 'mongodb' && logins.length > 0) return 'mongoAuth';
  return null;
}

/** Arrow keys over a strip of tabs: the next or previous index, wrapping; null for other keys. */
export function stepTab(key: string, at: number, count: number): number | null {
  if (key === 'ArrowRight') return (at + 1) % count;
  if (key === 'ArrowLeft') return (at - 1 + count) % count;
  return null;
}
