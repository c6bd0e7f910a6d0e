// End-to-end: a first start walks through the first-run guide to a terminal on the loopback
// sshd; the settings dialog changes the terminal's font at run time and the core's thresholds;
// the command palette opens a terminal from part of a machine's name; resetting the settings
// with nothing left brings the guide back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, launchBrowser, missingService, relayPath, shots, skipFor } from './support.mjs';

const env = process.env;
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH || !env.ZORVA_SSH_PASSWORD_BASH) &&
    'the loopback sshd is not running (ZORVA_SSHD_PORT unset)',
);
const skip = skipFor(missing);

describe('first-run guide, settings and command palette', { skip }, () => {
  let relay;
  let browser;
  let page;
  let dataDir;
  const errors = [];

  before(async () => {
    if (missing) throw new Error(missing);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-settings-'));
    mkdirSync(shots, { recursive: true });
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env: { ...env }, distDir: env.ZORVA_UI_DIST });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    browser = await launchBrowser();
    const context = await browser.newContext({ colorScheme: 'light', viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(relay.url);
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  const guide = () => page.getByTestId('first-run-guide');
  const shownTerminal = () => page.locator('.z-tabpane:not([hidden]) [data-testid="terminal-tab"]');
  const settings = () => page.getByRole('dialog', { name: 'Settings' });

  it('a first start shows the guide, which creates a project and a machine and connects', async () => {
    await guide().and(page.locator('[data-step="1"]')).waitFor();
    await guide().getByPlaceholder('Project / client name').fill('Lab');
    await guide().getByPlaceholder('Project / client name').press('Enter');
    await guide().and(page.locator('[data-step="2"]')).waitFor();
    await guide().getByText('Host, port and an optional credential for “Lab”.').waitFor();
    await page.screenshot({ path: join(shots, 'guide-step2-light.png') });

    await guide().getByRole('button', { name: 'Add a VM' }).click();
    const add = page.getByTestId('add-vm');
    await add.getByLabel('Name').fill('lab-shell');
    await add.getByLabel('Host / IP').fill('127.0.0.1');
    await add.getByLabel('Port').fill(String(env.ZORVA_SSHD_PORT));
    await add.getByPlaceholder('Username (e.g. root)').fill(env.ZORVA_SSH_USER_BASH);
    await add.getByPlaceholder('Password').fill(env.ZORVA_SSH_PASSWORD_BASH);
    await add.getByRole('button', { name: 'Add VM' }).click();
    await add.waitFor({ state: 'detached' });

    await guide().and(page.locator('[data-step="3"]')).waitFor();
    assert.match(await guide().textContent(), /Open a terminal to lab-shell\./);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('zorva.settings')).state.onboardingDone), true);
    await guide().getByRole('button', { name: 'Connect' }).click();
    await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    assert.equal(await guide().count(), 0);
  });

  it('settings change the terminal font at run time and the thresholds in the core', async () => {
    const fontOf = () => shownTerminal().locator('.xterm-rows').evaluate((el) => getComputedStyle(el).fontSize);
    assert.equal(await fontOf(), '13px');
    await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
    await settings().waitFor();
    await settings().getByLabel('Terminal font size').fill('16');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.z-tabpane:not([hidden]) .xterm-rows')).fontSize === '16px');

    // A critical disk limit below the warning one comes back raised by the core.
    const crit = settings().getByLabel('Disk used — critical');
    const warn = Number(await settings().getByLabel('Disk used — warning').inputValue());
    await crit.fill(String(warn - 10));
    await crit.press('Enter');
    await page.waitForFunction(
      (want) => document.querySelector('#set-diskCritPct')?.value === String(want),
      warn,
    );
    assert.equal((await relay.invoke('monitor_thresholds')).diskCritPct, warn);
    await page.screenshot({ path: join(shots, 'settings-light.png') });
    await settings().getByRole('button', { name: 'Done' }).click();
    await settings().waitFor({ state: 'detached' });
  });

  it('a focused control of the settings dialog scrolls into view clear of its title and foot', async () => {
    // The smallest window the program allows: the dialog scrolls.
    await page.setViewportSize({ width: 1280, height: 600 });
    await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
    await settings().getByLabel('Disk used — warning').waitFor();
    assert.ok(await settings().evaluate((el) => el.scrollHeight > el.clientHeight + 100), 'the dialog scrolls');
    /** Where the focused control stands against the sticky title's bottom and the foot's top. */
    const place = () => settings().evaluate((dialog) => {
      const el = document.activeElement;
      const head = dialog.querySelector('.z-dialog-head').getBoundingClientRect();
      const foot = dialog.querySelector('.z-set-foot').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      // A field's label above it shows with it.
      const top = Math.min(r.top, ...Array.from(el.labels ?? []).map((l) => l.getBoundingClientRect().top));
      const inFrame = head.bottom > 0 && (el.closest('.z-dialog-head') || el.closest('.z-set-foot'));
      return { what: el.id || el.textContent.trim().slice(0, 40), clear: !!inFrame || (top >= head.bottom - 0.5 && r.bottom <= foot.top + 0.5) };
    });
    try {
      await settings().locator('#set-font').focus();
      const seen = [];
      for (const key of [...Array(24).fill('Tab'), ...Array(24).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        const p = await place();
        seen.push(p.what);
        assert.ok(p.clear, `${key} to ${p.what}: hidden under the title or the foot`);
      }
      assert.ok(seen.includes('set-lang') && seen.includes('set-theme') && seen.includes('set-font'), seen.join(', '));
    } finally {
      // The steps after need the dialog closed, whatever happened here.
      await page.keyboard.press('Escape');
      await settings().waitFor({ state: 'detached' });
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('the palette opens a terminal from part of a machine name', async () => {
    const before = await page.locator('.z-tabpane').count();
    await page.keyboard.press('Control+Shift+P');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.waitFor();
    await palette.getByRole('textbox').fill('ab-sh');
    await palette.getByTestId('palette-vm').filter({ hasText: 'lab-shell' }).waitFor();
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.waitForFunction((n) => document.querySelectorAll('.z-tabpane').length === n + 1, before);
    await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
  });

  it('"Reset to defaults" with no project and no tab brings the guide back', async () => {
    for (let n = await page.locator('.z-tab').count(); n > 0; n--) {
      await page.keyboard.press('Control+Shift+W');
      await page.waitForFunction((k) => document.querySelectorAll('.z-tab').length < k, n);
    }
    const [project] = await relay.invoke('list_projects');
    await relay.invoke('delete_project', { id: project.id });
    await page.reload();
    await page.getByTestId('empty-panel').waitFor();
    await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
    await settings().getByRole('button', { name: 'Reset to defaults' }).click();
    await settings().getByRole('button', { name: 'Done' }).click();
    await guide().and(page.locator('[data-step="1"]')).waitFor();
    assert.deepEqual(errors, []);
  });
});
