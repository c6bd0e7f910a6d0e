// Pure rules of the machine dialogs: tag parsing, the import's already-present hosts and its
// automatic selection. No state; any caller.
import type { SshConfigHost, VmWithProject } from '../../core/types';

/** Split at commas, trim each piece, drop the empty ones. */
export function parseTags(text: string): string[] {
  return text.split(',').map((p) => p.trim()).filter((p) => p !== '');
}

export const joinTags = (tags: string[]) => tags.join(', ');

/** "host:port" of every machine of the target project; a new project (null) has none. */
export function presentPairs(allVms: VmWithProject[], projectId: number | null): Set<string> {
  const out = new Set<string>();
  if (projectId === null) return out;
  for (const vm of allVms) if (vm.project_id === projectId) out.add(`${vm.host}:${vm.port}`);
  return out;
}

export const isPresent = (host: Pick<SshConfigHost, 'hostname' | 'port'>, present: Set<string>) =>
  present.has(`${host.hostname}:${host.port}`);

/** The aliases ticked by automatic selection: every host not already present. */
export function autoTicked(hosts: SshConfigHost[], present: Set<string>): Set<string> {
  return new Set(hosts.filter((h) => !isPresent(h, present)).map((h) => h.alias));
}

/** Ticked hosts in file order, as the import creates them. */
export function tickedInOrder(hosts: SshConfigHost[], ticked: Set<string>): SshConfigHost[] {
  return hosts.filter((h) => ticked.has(h.alias));
}

/** The credential part of the add-machine form is stored only with both a user name and a secret. */
export function wantsCredential(username: string, secret: string): boolean {
  return username.trim() !== '' && secret !== '';
}

const DEFAULT_TAIL = '/.ssh/config';

/** The home folder behind the core's default configuration path, taken from a read of it
 *  (its path) or from its failure ("could not read {path}: {reason}"); null when neither shows it. */
export function homeFromDefaultRead(read: { path: string } | { error: string }): string | null {
  let path: string | undefined;
  if ('path' in read) path = read.path;
  else path = /^could not read (.*?\/\.ssh\/config): /.exec(read.error)?.[1];
  if (!path || !path.endsWith(DEFAULT_TAIL)) return null;
  const home = path.slice(0, -DEFAULT_TAIL.length);
  return home === '' ? null : home;
}

/** A leading "~/" (or a lone "~") means the home folder, as in a shell; the core opens a path
 *  exactly as given. Anything else, or an unknown home, is left as it is. */
export function expandHome(path: string, home: string | null): string {
  if (home === null) return path;
  if (path === '~') return home;
  return path.startsWith('~/') ? home + path.slice(1) : path;
}
