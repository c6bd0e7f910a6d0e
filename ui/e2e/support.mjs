// What the end-to-end files share: where the relay harness lives, Debian's Chromium with the
// flags this closed network needs, and the rule that a missing service skips a suite unless
// the test script requires every service; a free loopback port and a private sshd beside the
// shared one.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, '..');
export const relayPath = join(here, '../../tools/relay/relay.mjs');
// Screenshots go with the test reports when the test script names their folder.
export const shots = process.env.ZORVA_SHOTS_DIR || join(here, '../test-results');
export const CHROMIUM = '/usr/bin/chromium';
export const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
export const PASSWORD = 'correct horse battery';

/** The first reason that applies, with the relay's presence checked last; null when none. */
export function missingService(...reasons) {
  return reasons.find(Boolean) ?? (existsSync(relayPath) ? null : 'the relay harness is missing');
}

/** The `skip` option of a suite: the reason, or false when it must run (or fail). */
export function skipFor(missing) {
  return missing && process.env.ZORVA_REQUIRE_SERVICES !== '1' ? missing : false;
}

/** A fresh browser with a throw-away profile of Playwright's own. */
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: FLAGS });
}

/** One namespace of a language's texts. */
export const catalogue = (lang, ns) => JSON.parse(readFileSync(join(uiDir, 'locales', lang, `${ns}.json`), 'utf8'));

/** Switches an unlocked page from the language `from` to `to` through the settings dialog. */
export async function switchLanguage(page, from, to) {
  if (from === to) return;
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: catalogue(from, 'sidebar').toolbar.settings, exact: true }).click();
  await page.locator('#set-lang').selectOption(to);
  await sidebar.getByRole('button', { name: catalogue(to, 'sidebar').toolbar.settings, exact: true }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#set-lang').waitFor({ state: 'detached' });
}

/** Waits until the colours have finished easing to a new theme, so that a shot shows them. */
export function transitionsDone(page) {
  return page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'));
}

/** Each of the light and dark themes in turn (the stored theme follows the system), then light. */
export async function inThemes(page, shoot) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
    await transitionsDone(page);
    await shoot(scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

/** A loopback port nothing listens on at the moment of asking. */
export const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

/** Every process below `pid`, deepest last. */
function descendants(pid) {
  let out = [];
  try {
    for (const child of execFileSync('pgrep', ['-P', String(pid)]).toString().trim().split('\n')) out = [...out, child, ...descendants(child)];
  } catch {
    /* pgrep finds none */
  }
  return out;
}

/** A private sshd on its own port, set up like the shared one in $ZORVA_SSHD_DIR, that can go away
 *  and come back on the same port. `keyPerStart`: a new host key at every start (a key changed
 *  under a live machine) rather than one for its whole life. `endSessions`: stopping also ends
 *  every session it serves, as a server that goes away does, not only its listener. */
export class PrivateSshd {
  constructor(dir, { keyPerStart = false, endSessions = false } = {}) {
    this.dir = dir;
    this.child = null;
    this.key = join(dir, 'host_ed25519');
    this.keyPerStart = keyPerStart;
    this.endSessions = endSessions;
    if (!keyPerStart) execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', this.key]);
  }
  /** Listens on `port`; answers its host key's fingerprint line (ssh-keygen -l). */
  async start(port) {
    this.port = port;
    const key = this.key;
    if (this.keyPerStart) {
      rmSync(key, { force: true });
      rmSync(`${key}.pub`, { force: true });
      execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
    }
    const shared = readFileSync(join(process.env.ZORVA_SSHD_DIR, 'sshd_main.conf'), 'utf8')
      .split('\n')
      .filter((l) => !/^(ListenAddress|HostKey|PidFile)\b/.test(l));
    const conf = join(this.dir, 'sshd.conf');
    writeFileSync(conf, [`ListenAddress 127.0.0.1:${port}`, `HostKey ${key}`, `PidFile ${join(this.dir, 'pid')}`, ...shared].join('\n'));
    this.child = spawn('/usr/sbin/sshd', ['-D', '-f', conf, '-E', join(this.dir, 'log')], { stdio: 'ignore' });
    for (let i = 0; i < 1200; i++) {
      const up = await new Promise((res) => {
        const c = createServer();
        c.once('error', () => res(true));
        c.listen(port, '127.0.0.1', () => c.close(() => res(false)));
      });
      if (up) return execFileSync('ssh-keygen', ['-lf', `${key}.pub`]).toString();
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('the private sshd did not come up');
  }
  async stop() {
    if (!this.child) return;
    const gone = new Promise((r) => this.child.once('exit', r));
    if (this.endSessions) {
      for (const pid of descendants(this.child.pid)) {
        try {
          process.kill(Number(pid), 'SIGKILL');
        } catch {
          /* already gone */
        }
      }
    }
    this.child.kill('SIGTERM');
    await gone;
    this.child = null;
  }
}
