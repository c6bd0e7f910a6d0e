// End-to-end: the vault gate, automatic unlock, the screen lock and locking, against the real
// headless core (through the relay harness) and the real keyring service.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, launchBrowser, missingService, relayPath, shots, skipFor } from './support.mjs';

const missing = missingService(
  !process.env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
);
const skip = skipFor(missing);

describe('vault gate and locks', { skip }, () => {
  let relay;
  let browser;
  let dataDir;

  before(async () => {
    if (missing) throw new Error(missing);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-data-'));
    mkdirSync(shots, { recursive: true });
    // Playwright gives every launch a fresh throw-away profile of its own.
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  const startCore = async () => {
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env: { ...process.env } });
  };
  const stopCore = async () => {
    await relay?.stop();
    relay = null;
  };
  const openPage = async (opts = {}) => {
    const context = await browser.newContext({ colorScheme: 'light', ...opts });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    return { page, context, errors };
  };
  const gate = (page) => page.getByTestId('vault-gate');
  // The unlocked workspace: with no project yet the first-run guide stands in the empty panel's place.
  const unlocked = (page) => page.locator('[data-testid="empty-panel"], [data-testid="first-run-guide"]');

  it('first start creates the vault after the local checks', async () => {
    await startCore();
    const { page, context, errors } = await openPage();
    await page.goto(relay.url);
    await gate(page).and(page.locator('[data-mode="create"]')).waitFor();
    const submit = page.getByRole('button', { name: 'Create vault' });
    assert.equal(await submit.isDisabled(), true, 'empty field disables the button');

    await page.locator('#vault-password').fill('1234567');
    await page.locator('#vault-confirm').fill('1234567');
    await submit.click();
    assert.equal(await page.getByRole('alert').textContent(), 'Master password must be at least 8 characters.');
    await page.locator('#vault-password').fill(PASSWORD);
    await page.locator('#vault-confirm').fill(PASSWORD + 'x');
    await submit.click();
    assert.equal(await page.getByRole('alert').textContent(), 'Passwords do not match.');

    await page.screenshot({ path: join(shots, 'gate-create-light.png') });
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(dark, light, 'the system theme follows the colour scheme without a reload');
    await page.screenshot({ path: join(shots, 'gate-create-dark.png') });
    await page.emulateMedia({ colorScheme: 'light' });

    await page.locator('#vault-confirm').fill(PASSWORD);
    await submit.click();
    await unlocked(page).waitFor();
    assert.equal(await gate(page).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a second start of the core with the same data folder unlocks automatically', async () => {
    await stopCore();
    await startCore();
    const { page, context } = await openPage();
    await page.goto(relay.url);
    await unlocked(page).waitFor();
    assert.equal(await gate(page).count(), 0);
    await context.close();
  });

  it('idle time raises the screen lock; a wrong password is refused, then the vault is locked', async () => {
    const { page, context } = await openPage();
    // The shortest lock setting the settings dialog offers.
    await context.addInitScript(() =>
      localStorage.setItem('zorva.settings', JSON.stringify({ state: { autoLockMinutes: 5 }, version: 8 })),
    );
    await page.clock.install();
    await page.goto(relay.url);
    await unlocked(page).waitFor();

    await page.clock.runFor(4 * 60 * 1000);
    assert.equal(await page.getByTestId('screen-lock').count(), 0);
    await page.clock.runFor(60 * 1000 + 5000);
    const lock = page.getByTestId('screen-lock');
    await lock.waitFor();

    await lock.getByPlaceholder('Master password').fill('not the password');
    await lock.getByRole('button', { name: 'Unlock' }).click();
    await lock.getByRole('alert').waitFor();
    assert.equal(await lock.getByRole('alert').textContent(), 'Wrong master password.');
    await lock.getByPlaceholder('Master password').fill(PASSWORD);
    await lock.getByRole('button', { name: 'Unlock' }).click();
    await lock.waitFor({ state: 'detached' });

    await page.clock.runFor(5 * 60 * 1000 + 5000);
    await lock.waitFor();
    await lock.getByRole('button', { name: /Lock the vault instead/ }).click();
    await gate(page).and(page.locator('[data-mode="unlock"]')).waitFor();
    await page.screenshot({ path: join(shots, 'gate-unlock-light.png') });
    await context.close();
  });

  it('the unlock form shows the core refusal, keeps the text, and unlocks with the right password', async () => {
    const { page, context } = await openPage();
    await page.goto(relay.url);
    await gate(page).and(page.locator('[data-mode="unlock"]')).waitFor();
    await page.locator('#vault-password').fill('wrong password!');
    await page.getByRole('button', { name: 'Unlock' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.ok((await alert.textContent()).length > 0);
    assert.equal(await page.locator('#vault-password').inputValue(), 'wrong password!');
    await page.locator('#vault-password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock' }).click();
    await unlocked(page).waitFor();
    await context.close();
  });

  it('offers the tabs of the last session and Dismiss forgets them', async () => {
    const project = await relay.invoke('create_project', { name: 'Acme', color: '#3b82f6' });
    const vms = [];
    for (const name of ['web-01', 'web-02', 'db-01']) {
      vms.push(await relay.invoke('create_vm', { projectId: project.id, name, host: '127.0.0.1', port: 22, protocol: 'ssh', tags: [] }));
    }
    const saved = {
      tabs: [{ kind: 'terminal', vmId: vms[0].id }, { kind: 'monitor', vmId: vms[1].id }, { kind: 'db', vmId: vms[2].id }],
      activeIndex: 1,
      expandedProjects: [project.id],
      savedAt: new Date().toISOString(),
    };
    const { page, context } = await openPage();
    await context.addInitScript((text) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('zorva.session', text);
        sessionStorage.setItem('seeded', '1');
      }
    }, JSON.stringify(saved));
    await page.goto(relay.url);
    const prompt = page.getByTestId('restore-prompt');
    await prompt.waitFor();
    assert.match(await prompt.textContent(), /Restore 3 tabs from your last session\?/);
    await prompt.getByRole('button', { name: 'Dismiss' }).click();
    await prompt.waitFor({ state: 'detached' });
    const after = JSON.parse(await page.evaluate(() => localStorage.getItem('zorva.session')));
    assert.deepEqual(after.tabs, []);
    assert.deepEqual(after.expandedProjects, [project.id]);
    await page.reload();
    await unlocked(page).waitFor();
    assert.equal(await page.getByTestId('restore-prompt').count(), 0);
    await context.close();
  });
});
