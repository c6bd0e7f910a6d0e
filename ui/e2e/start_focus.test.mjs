// End-to-end: where the focus is when the workspace first shows — on the restore prompt's
// "Restore" when the last session left tabs, else on the sidebar's filter — in Japanese on the
// dark theme and in French on the light one, screenshotted.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, catalogue, launchBrowser, missingService, relayPath, shots, skipFor, transitionsDone } from './support.mjs';

const missing = missingService(
  !process.env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
);
const skip = skipFor(missing);

describe('focus at start', { skip }, () => {
  let relay;
  let browser;
  let dataDir;
  let session;

  before(async () => {
    if (missing) throw new Error(missing);
    mkdirSync(shots, { recursive: true });
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-start-'));
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env: { ...process.env }, distDir: process.env.ZORVA_UI_DIST });
    // The vault opens by itself from the keyring: the workspace is the first thing shown.
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    const p = await relay.invoke('create_project', { name: 'Acme', color: '#3b82f6' });
    const vms = [];
    for (const name of ['web-01', 'web-02', 'db-01']) {
      vms.push(await relay.invoke('create_vm', { projectId: p.id, name, host: '127.0.0.1', port: 22, protocol: 'ssh', tags: [] }));
    }
    session = JSON.stringify({
      tabs: vms.map((vm) => ({ kind: 'terminal', vmId: vm.id })),
      activeIndex: 0,
      expandedProjects: [p.id],
      savedAt: new Date().toISOString(),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  /** A fresh page in `lang` on the `scheme` theme, with the last session's tabs when given. */
  const open = async (lang, scheme, saved) => {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1280, height: 800 } });
    await context.addInitScript(([language, tabs]) => {
      localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true, restoreTabs: 'ask', language }, version: 8 }));
      if (tabs) localStorage.setItem('zorva.session', tabs);
    }, [lang, saved ?? null]);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(relay.url);
    return { page, context, errors };
  };
  /** Waits until the focus is on the element `selector` finds. */
  const focusOn = (page, selector) =>
    page.waitForFunction((s) => document.activeElement !== null && document.activeElement === document.querySelector(s), selector);

  for (const [lang, scheme] of [['ja', 'dark'], ['fr', 'light']]) {
    it(`${lang}, ${scheme}: the restore prompt's Restore has the focus`, async () => {
      const { page, context, errors } = await open(lang, scheme, session);
      const prompt = page.getByTestId('restore-prompt');
      await prompt.waitFor();
      await focusOn(page, '[data-testid="restore-prompt"] .z-btn-primary');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), catalogue(lang, 'app').restorePrompt.restore);
      await transitionsDone(page);
      await page.screenshot({ path: join(shots, `start-restore-focused-${lang}-${scheme}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    });

    it(`${lang}, ${scheme}: with no tabs to restore the sidebar's filter has the focus`, async () => {
      const { page, context, errors } = await open(lang, scheme, null);
      await page.getByTestId('empty-panel').waitFor();
      await focusOn(page, '.z-sb-filter-input');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), catalogue(lang, 'sidebar').filter.ariaLabel);
      assert.equal(await page.getByTestId('restore-prompt').count(), 0);
      await transitionsDone(page);
      await page.screenshot({ path: join(shots, `start-filter-focused-${lang}-${scheme}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
