// End-to-end: the page in Japanese and in French — the vault gate, the first-run guide, the
// sidebar with a project and a machine, and the add-machine dialog — screenshotted, with every visible text checked for
// being cut off or running out of its box (translations are often longer than English); and
// long names in English, Japanese and French.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, catalogue, inThemes, launchBrowser, missingService, relayPath, shots, skipFor, switchLanguage } from './support.mjs';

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
      relay = await start({ dataDir, env: { ...process.env }, distDir: process.env.ZORVA_UI_DIST });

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

// Long names at the program's smallest window and at the usual one: cut with an ellipsis, whole
// in their tooltips, no horizontal scrollbar on the page or across the tab labels, and the active
// tab always in view; screenshotted in en, ja and fr, light and dark.
const LONG_PROJECT = 'Acme Corporation — managed services for the northern European region (production)';
const REPLICA = (n) => `db-replica-${String(n).padStart(3, '0')}.eu-west-1.prod.example-company.internal`;
const JA_VM = 'データベース複製サーバー東京第一リージョン本番環境-001';
const FR_VM = 'serveur-de-base-de-données-répliquée-île-de-France-production-001';

describe('long names', { skip }, () => {
  let relay;
  let browser;
  let dataDir;

  before(async () => {
    if (missing) throw new Error(missing);
    mkdirSync(shots, { recursive: true });
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-long-'));
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env: { ...process.env }, distDir: process.env.ZORVA_UI_DIST });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    const p = await relay.invoke('create_project', { name: LONG_PROJECT, color: '#8b5cf6' });
    for (const name of [JA_VM, FR_VM, ...Array.from({ length: 20 }, (_, i) => REPLICA(i + 1))]) {
      await relay.invoke('create_vm', { projectId: p.id, name, host: '127.0.0.1', port: 22, protocol: 'ssh', tags: ['imported'] });
    }
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('cuts them with their whole text in a tip and keeps the active tab in view', async () => {
    const context = await browser.newContext({ colorScheme: 'light', viewport: { width: 1024, height: 640 } });
    await context.addInitScript(() => {
      if (!localStorage.getItem('zorva.settings')) {
        localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true, restoreTabs: 'never' }, version: 8 }));
      }
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(relay.url);
    const sidebar = page.getByTestId('sidebar');
    await sidebar.waitFor();
    const tip = page.getByRole('tooltip');
    /** The tooltip of what the pointer rests on. */
    const tipOf = async (locator) => {
      await page.mouse.move(0, 400);
      await tip.waitFor({ state: 'detached' });
      await locator.hover();
      await tip.waitFor();
      return tip.textContent();
    };
    /** Whatever reaches past the window or scrolls sideways without being meant to. */
    const sideways = () => page.evaluate(() => {
      const out = [];
      const root = document.scrollingElement;
      if (root.scrollWidth > root.clientWidth) out.push('the page scrolls sideways');
      for (const el of document.querySelectorAll('.z-empty, .z-main, .z-sb-list')) {
        if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className} scrolls sideways`);
      }
      for (const el of document.querySelectorAll('button')) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.right > window.innerWidth + 1) out.push(`past the window: ${el.textContent.trim().slice(0, 40)}`);
      }
      const bar = document.querySelector('.z-tabbar');
      if (bar && bar.offsetHeight - bar.clientHeight > 1) out.push('a scrollbar across the tab labels');
      return out;
    });
    const activeInView = () => page.evaluate(() => {
      const bar = document.querySelector('.z-tabbar').getBoundingClientRect();
      const tab = document.querySelector('.z-tab-active').getBoundingClientRect();
      return tab.left >= bar.left - 0.5 && tab.right <= bar.right + 0.5;
    });

    await sidebar.locator('.z-sb-prow').first().click();
    await sidebar.getByTestId('vm-row').nth(21).waitFor();
    let lang = 'en';
    for (const next of ['en', 'ja', 'fr']) {
      await switchLanguage(page, lang, next);
      lang = next;
      const vmTexts = catalogue(lang, 'vm').vmList;
      while ((await page.locator('.z-tab').count()) > 0) {
        const n = await page.locator('.z-tab').count();
        await page.keyboard.press('Control+Shift+W');
        await page.waitForFunction((k) => document.querySelectorAll('.z-tab').length < k, n);
      }
      // The empty panel: its button names the project, cut inside the window.
      const empty = page.getByTestId('empty-panel');
      await empty.waitFor();
      await page.setViewportSize({ width: 1024, height: 640 });
      assert.deepEqual(await sideways(), [], `${lang}: empty panel`);
      const add = empty.locator('.z-empty-add .z-cut');
      const whole = await add.evaluate((el) => el.scrollWidth <= el.clientWidth);
      assert.ok((whole ? await add.textContent() : await tipOf(add)).includes(LONG_PROJECT), `${lang}: the project's whole name`);
      await inThemes(page, (scheme) => page.screenshot({ path: join(shots, `6-empty-panel-1024x640-${lang}-${scheme}.png`) }));

      // The sidebar: twenty rows that start alike tell themselves apart in their tips.
      assert.equal(await tipOf(sidebar.locator('.z-sb-pname')), LONG_PROJECT);
      const replica = sidebar.getByTestId('vm-row').filter({ hasText: REPLICA(17) });
      assert.equal(await tipOf(replica.locator('.z-sb-vname')),
        `${REPLICA(17)}\n${vmTexts.connectTitle.replace('{{host}}', '127.0.0.1').replace('{{port}}', '22')}`);

      // Five tabs of long names: each new one shows, and no scrollbar runs across the labels.
      for (const name of [JA_VM, FR_VM, REPLICA(1), REPLICA(2), REPLICA(17)]) {
        const row = sidebar.getByTestId('vm-row').filter({ hasText: name });
        await row.scrollIntoViewIfNeeded();
        await row.hover();
        await row.getByRole('button', { name: vmTexts.healthSecurity }).click();
        await page.locator('.z-tab-active').filter({ hasText: name.slice(0, 8) }).waitFor();
        assert.ok(await activeInView(), `${lang}: the new tab of ${name} is in view`);
        assert.deepEqual(await sideways(), [], `${lang}: five tabs`);
      }
      assert.equal(await tipOf(page.locator('.z-tab-active .z-tab-name')), REPLICA(17));
      await page.keyboard.press('Alt+1');
      await page.locator('.z-tab-active').filter({ hasText: JA_VM.slice(0, 8) }).waitFor();
      assert.ok(await activeInView(), `${lang}: Alt+1 brings the first tab into view`);
      await page.keyboard.press('Alt+5');
      await page.locator('.z-tab-active').filter({ hasText: REPLICA(17).slice(0, 8) }).waitFor();
      assert.ok(await activeInView(), `${lang}: Alt+5 brings the last tab into view`);
      await page.mouse.move(0, 400);
      for (const [w, h] of [[1024, 640], [1280, 800]]) {
        await page.setViewportSize({ width: w, height: h });
        assert.ok(await activeInView(), `${lang}: the active tab stays in view at ${w}x${h}`);
        assert.deepEqual(await sideways(), [], `${lang}: ${w}x${h}`);
        await inThemes(page, (scheme) => page.screenshot({ path: join(shots, `6-long-tabs-${w}x${h}-${lang}-${scheme}.png`) }));
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});
