// What the page benchmarks share: the repository root, the end-to-end tests' browser launcher
// (Debian's Chromium with the flags this closed network needs), the relay harness, numeric
// command-line options and the check for the loopback services' variables.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const { launchBrowser } = await import(pathToFileURL(join(root, 'ui/e2e/support.mjs')).href);
export const { start } = await import(pathToFileURL(join(root, 'tools/relay/relay.mjs')).href);

// The number after `name` on the command line, or `dflt`.
export const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};

// Throws unless every variable is set.
export function requireEnv(names) {
  for (const v of names) {
    if (!process.env[v]) throw new Error(`${v} is not set (start scripts/services)`);
  }
}
