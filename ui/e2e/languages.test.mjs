// End-to-end: the page in Japanese and in French — the vault gate, the first-run guide, the
// sidebar with a project and a machine, and the add-machine dialog — screenshotted, with every visible text checked for
// being cut off or running out of its box (translations are often longer than English).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, catalogue, launchBrowser, missingService, relayPath, shots, skipFor } from './support.mjs';

const missing = missingService(
  !process.env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
);
const skip = skipFor(missing);

/** Visible elements whose own text is clipped by their box, or that reach past the window. */
function overflowing() {
  const out = [];
  const vw = document.documentElement.clientWidth;
  for (const el of document.querySelectorAll('body *')) {
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden') continue;
    const clips = s.overflowX !== 'visible' || s.textOverflow === 'ellipsis';
    const text = el.textContent.trim().slice(0, 60);
    if (clips && el.scrollWidth > el.clientWidth + 1) out.push(`cut off: ${text}`);
    if (r.right > vw + 1) out.push(`past the window: ${text}`);
  }
  return out;
}

describe('other languages', { skip }, () => {
  let relay;
  let browser;
  const dirs = [];

  before(async () => {
    if (missing) throw new Error(missing);
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  for (const lang of ['ja', 'fr']) {
    it(`${lang}: its screens show whole texts`, async () => {
      await relay?.stop();
      const dataDir = mkdtempSync(join(tmpdir(), `zorva-e2e-${lang}-`));
      dirs.push(dataDir);
      const { start } = await import(relayPath);
      relay = await start({ dataDir, env: { ...process.env } });

      const context = await browser.newContext({ colorScheme: 'light', viewport: { width: 1100, height: 720 } });
      await context.addInitScript((code) => {
        localStorage.setItem('zorva.settings', JSON.stringify({ state: { language: code }, version: 8 }));
      }, lang);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(relay.url);

      const cred = catalogue(lang, 'credentials').vaultGate;
      const gate = page.getByTestId('vault-gate');
      await gate.getByRole('button', { name: cred.createButton }).waitFor();
      await page.screenshot({ path: join(shots, `lang-${lang}-gate.png`) });
      assert.deepEqual(await page.evaluate(overflowing), [], 'vault gate');

      await page.locator('#vault-password').fill(PASSWORD);
      await page.locator('#vault-confirm').fill(PASSWORD);
      await gate.getByRole('button', { name: cred.createButton }).click();
      // With no project yet the first-run guide fills the main area.
      await page.getByTestId('first-run-guide').waitFor();
      await page.screenshot({ path: join(shots, `lang-${lang}-guide.png`) });
      assert.deepEqual(await page.evaluate(overflowing), [], 'first-run guide');

      const project = await relay.invoke('create_project', { name: 'Lab', color: '#3b82f6' });
      await relay.invoke('create_vm', { projectId: project.id, name: 'web-01', host: '127.0.0.1', port: 22, protocol: 'ssh', tags: ['prod'] });
      await page.reload();
      const row = page.getByTestId('sidebar').locator('.z-sb-prow').first();
      await row.waitFor();
      await row.click();
      await page.getByTestId('vm-row').first().waitFor();
      await row.hover();
      await page.screenshot({ path: join(shots, `lang-${lang}-sidebar.png`) });
      assert.deepEqual(await page.evaluate(overflowing), [], 'sidebar and empty panel');

      await row.getByRole('button', { name: catalogue(lang, 'sidebar').project.addVm }).click();
      const add = page.getByTestId('add-vm');
      await add.waitFor();
      await page.screenshot({ path: join(shots, `lang-${lang}-add-vm.png`) });
      assert.deepEqual(await page.evaluate(overflowing), [], 'add-machine dialog');
      assert.equal(await add.getByRole('button', { name: catalogue(lang, 'vm').addVm.submit }).count(), 1);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
