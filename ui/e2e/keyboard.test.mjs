// End-to-end: a road by keyboard alone through the relay harness — tabs opened from the palette
// and from the sidebar give their main control the focus (the terminal, the local file list,
// the monitor's first action, the databases tab's first control), Ctrl+Shift+Tab, Ctrl+Tab,
// Alt+N and closing a tab switch tabs and hand the focus to the tab shown, the settings dialog
// opened from the palette gives the focus back, "Scan this VM" keeps it while it runs, and Tab
// past the page's last control comes round to its first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, launchBrowser, missingService, relayPath, shots, skipFor } from './support.mjs';

const env = process.env;
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH || !env.ZORVA_SSH_PASSWORD_BASH) && 'the loopback sshd is not running (ZORVA_SSHD_PORT unset)',
);
const skip = skipFor(missing);

describe('keyboard road', { skip }, () => {
  let relay;
  let browser;
  let page;
  let dataDir;
  const errors = [];

  /** What holds the focus: the element's test id, class or text, whichever it has. */
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return {
        testId: el?.getAttribute('data-testid') ?? null,
        className: typeof el?.className === 'string' ? el.className : '',
        text: el?.textContent?.trim().slice(0, 60) ?? '',
        pane: el?.closest('.z-tabpane')?.getAttribute('data-tab-kind') ?? null,
        label: el?.getAttribute('aria-label') ?? null,
        body: !el || el === document.body,
      };
    });
  const focusSettles = async (check, what) => {
    for (let i = 0; i < 300; i++) {
      const f = await focused();
      if (check(f)) return f;
      await page.waitForTimeout(100);
    }
    assert.fail(`never: ${what}; focus at ${JSON.stringify(await focused())}`);
  };
  const tabCount = () => page.locator('.z-tabpane').count();

  before(async () => {
    if (missing) throw new Error(missing);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-keys-'));
    mkdirSync(shots, { recursive: true });
    const { start } = await import(relayPath);
    relay = await start({ dataDir: join(dataDir, 'data'), env, distDir: env.ZORVA_UI_DIST });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    const p = await relay.invoke('create_project', { name: 'Keys', color: '#3b82f6' });
    const vm = await relay.invoke('create_vm', { projectId: p.id, name: 'box', host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: [] });
    await relay.invoke('add_credential', {
      vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
    });
    browser = await launchBrowser();
    const context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => {
      localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true, restoreTabs: 'never' }, version: 8 }));
    });
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(relay.url);
    await page.getByTestId('sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('opens each tab with its main control focused and switches tabs both ways', async () => {
    // The palette: Enter opens a terminal, Ctrl+Enter the file browser, Shift+Enter the monitor.
    const fromPalette = async (mods) => {
      await page.keyboard.press('Control+Shift+P');
      await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
      await page.keyboard.type('box');
      await page.locator('[role="option"]').filter({ hasText: 'box' }).first().waitFor();
      await page.keyboard.press(`${mods}Enter`);
    };
    await fromPalette('');
    await focusSettles((f) => f.className.includes('xterm-helper-textarea'), 'the terminal takes the focus');
    await fromPalette('Control+');
    await focusSettles((f) => f.testId === 'file-list' && f.pane === 'sftp', 'the file list takes the focus');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('.z-tabpane:not([hidden]) [data-testid="file-list"]')[0]), true,
      'the local list, the first of the two');
    await fromPalette('Shift+');
    await focusSettles((f) => f.pane === 'monitor' && f.className.includes('z-btn'), 'the monitor\'s first action takes the focus');

    // The sidebar: the machine row's Databases button, reached by Tab from the row.
    await page.locator('.z-sb-prow').filter({ hasText: 'Keys' }).focus();
    await page.keyboard.press('Enter');
    const row = page.getByTestId('vm-row');
    await row.waitFor();
    await row.focus();
    for (let i = 0; i < 10 && (await focused()).label !== 'Databases'; i++) await page.keyboard.press('Tab');
    assert.equal((await focused()).label, 'Databases');
    await page.keyboard.press('Enter');
    await focusSettles((f) => f.pane === 'db', 'the databases tab takes the focus');
    assert.equal(await tabCount(), 4);

    // Back one tab at a time, then forward again; the order is terminal, files, monitor, db.
    // Each tab shown takes the focus, where the arrows and Enter act on it.
    const kinds = [];
    const shown = () => page.locator('.z-tabpane:not([hidden])').getAttribute('data-tab-kind');
    for (const key of ['Control+Shift+Tab', 'Control+Shift+Tab', 'Control+Shift+Tab', 'Control+Shift+Tab', 'Control+Tab', 'Control+Tab', 'Alt+3']) {
      await page.keyboard.press(key);
      const kind = await shown();
      kinds.push(kind);
      await focusSettles((f) => f.pane === kind && !f.body, `the ${kind} tab takes the focus after ${key}`);
    }
    assert.deepEqual(kinds, ['monitor', 'sftp', 'terminal', 'db', 'terminal', 'sftp', 'monitor']);
    // Back in the files tab the local list has it again, where it was.
    await page.keyboard.press('Alt+2');
    await focusSettles((f) => f.pane === 'sftp' && f.testId === 'file-list', 'the file list takes the focus back');
    await page.screenshot({ path: join(shots, 'keyboard-road.png') });

    // Closing the shown tab shows the last one, which takes the focus.
    await page.keyboard.press('Alt+4');
    await focusSettles((f) => f.pane === 'db', 'the databases tab takes the focus');
    await page.keyboard.press('Control+Shift+W');
    await focusSettles((f) => f.pane === 'monitor' && !f.body, 'the tab shown after the close takes the focus');
    assert.equal(await tabCount(), 3);
  });

  it('gives the focus back after the settings dialog opened from the palette, and keeps it on "Scan this VM" while it runs', async () => {
    await page.keyboard.press('Alt+2');
    await focusSettles((f) => f.pane === 'sftp' && f.testId === 'file-list', 'the file list has the focus');
    await page.evaluate(() => document.activeElement.setAttribute('data-e2e-before', ''));
    await page.keyboard.press('Control+Shift+P');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
    await page.keyboard.type('Settings');
    await page.getByTestId('palette-action').filter({ hasText: 'Settings' }).waitFor();
    await page.keyboard.press('Enter');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-e2e-before')), true,
      `the focus is back on the file list, not at ${JSON.stringify(await focused())}`);

    // The databases tab's scan: the button, disabled while it runs, keeps the focus throughout.
    const row = page.getByTestId('vm-row');
    await row.focus();
    for (let i = 0; i < 10 && (await focused()).label !== 'Databases'; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await focusSettles((f) => f.pane === 'db', 'the databases tab takes the focus');
    const db = page.locator('.z-tabpane:not([hidden]) [data-testid="db-view"]');
    await db.getByRole('button', { name: 'Add database engine' }).focus();
    await page.keyboard.press('Enter');
    const scan = page.getByTestId('add-target').getByRole('button', { name: 'Scan this VM' });
    await scan.focus();
    // Where the focus is on every frame drawn while the scan runs.
    await page.evaluate(() => {
      const seen = (window.e2eScanFocus = []);
      const button = document.activeElement;
      const look = () => {
        if (button.textContent === 'Scan this VM' && seen.length > 0) return;
        if (button.textContent !== 'Scan this VM') seen.push(document.activeElement === button ? 'button' : document.activeElement?.tagName ?? 'none');
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await page.keyboard.press('Enter');
    // Its answer: engines found, none, or the failure.
    const add = page.getByTestId('add-target');
    await add.getByTestId('detected').or(add.getByText('Nothing recognized on this VM', { exact: false })).or(add.getByRole('alert')).first()
      .waitFor({ timeout: 60000 });
    await scan.and(page.locator(':enabled')).waitFor();
    await focusSettles((f) => f.text === 'Scan this VM', 'the scan button has the focus back');
    const during = await page.evaluate(() => window.e2eScanFocus);
    assert.ok(during.length > 0 && during.every((at) => at === 'button'), `the focus stays on the scan button while it runs: ${during}`);
    await page.keyboard.press('Escape');
  });

  it('brings Tab from the last control round to the first and Shift+Tab back', async () => {
    await page.keyboard.press('Escape');
    const ends = await page.evaluate(() => {
      const all = Array.from(document.querySelectorAll('button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'))
        .filter((el) => el.getClientRects().length > 0);
      all.at(-1).setAttribute('data-e2e-last', '');
      all[0].setAttribute('data-e2e-first', '');
      all.at(-1).focus();
      return all.length;
    });
    assert.ok(ends > 10);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-e2e-first')), true);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-e2e-last')), true);
    assert.deepEqual(errors, []);
  });
});
