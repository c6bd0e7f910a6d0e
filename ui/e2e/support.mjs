// What the end-to-end files share: where the relay harness lives, Debian's Chromium with the
// flags this closed network needs, and the rule that a missing service skips a suite unless
// the test script requires every service.
import { existsSync, readFileSync } from 'node:fs';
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

/** Each of the light and dark themes in turn (the stored theme follows the system), then light. */
export async function inThemes(page, shoot) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
    // The colours have finished their transitions.
    await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'));
    await shoot(scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}
