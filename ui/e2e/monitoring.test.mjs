// End-to-end: the monitoring screens against the real headless core through the relay harness —
// the monitor tab turning on monitoring of the loopback sshd and polling it, ignoring and
// un-ignoring a security check, the dashboard's figures, acknowledging alerts and the badge, and
// previewing and saving a monthly report — with screenshots of each screen in both themes.
// A step whose core commands this build does not have yet is skipped, saying which.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { PASSWORD, catalogue, inThemes, launchBrowser, missingService, relayPath, shots, skipFor, switchLanguage, uiDir } from './support.mjs';

const env = process.env;
const corePath = env.ZORVA_HEADLESS_CORE || resolve(uiDir, '..', env.BUILD_DIR ?? 'build', 'tools/zorva-headless-core');
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH || !env.ZORVA_SSH_PASSWORD_BASH) &&
    'the loopback sshd is not running (ZORVA_SSHD_PORT unset)',
  !existsSync(corePath) && `the headless core is not built (${corePath})`,
);
const skip = skipFor(missing);

const coreCommands = (() => {
  if (missing) return new Set();
  const text = execFileSync(corePath, ['--commands'], { encoding: 'utf8' });
  return new Set(text.split('\n').filter(Boolean).map((l) => JSON.parse(l).name));
})();
/** The `skip` option of a step that needs these commands: false when the core has them all. */
const needs = (...cmds) => {
  const absent = cmds.filter((c) => !coreCommands.has(c));
  return absent.length ? `the core has no ${absent.join(', ')} yet` : false;
};
// The tab leaves out the login watch and the forecast while the core has neither.
const MONITOR_LOAD = [
  'monitor_config', 'list_credentials', 'monitor_history', 'monitor_latest', 'monitor_events',
  'monitor_security_score', 'monitor_security_history',
];

describe('monitoring screens', { skip }, () => {
  let relay;
  let browser;
  let context;
  let page;
  let dataDir;
  let vmId;
  const errors = [];

  before(async () => {
    if (missing) throw new Error(missing);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-mon-'));
    mkdirSync(shots, { recursive: true });
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env: { ...env, HOME: dataDir }, distDir: env.ZORVA_UI_DIST });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    const acme = await relay.invoke('create_project', { name: 'Acme Corp / EU', color: '#3b82f6' });
    await relay.invoke('create_project', { name: 'Empty', color: '#ec4899' });
    const vm = await relay.invoke('create_vm', {
      projectId: acme.id, name: 'loopback', host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: ['e2e'],
    });
    vmId = vm.id;
    await relay.invoke('add_credential', {
      vmId, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
    });
    // Alerts on any disk use, so that a poll records events for the alert centre.
    await relay.invoke('monitor_set_thresholds', { thresholds: { diskWarnPct: 1, diskCritPct: 2, memWarnPct: 1, cpuWarnPct: 90, diskForecastDays: 7 } });
    browser = await launchBrowser();
    context = await browser.newContext({ colorScheme: 'light', viewport: { width: 1280, height: 900 } });
    await context.addInitScript(() => {
      // The report preview's frame runs this too and, sandboxed, may not touch storage.
      try {
        localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true }, version: 8 }));
      } catch {
        /* the sandboxed frame */
      }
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

  const sidebar = () => page.getByTestId('sidebar');
  const monitor = () => page.locator('.z-tabpane:not([hidden]) [data-testid="monitor-tab"]');
  const cards = () => monitor().getByTestId('monitor-card');
  const shoot = async (name) => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
      await page.screenshot({ path: join(shots, `${name}-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light' });
  };

  it('turns on monitoring at 30 s, polls the loopback host and shows its figures', { skip: needs(...MONITOR_LOAD, 'monitor_set_enabled') }, async () => {
    await sidebar().getByTestId('project').filter({ hasText: 'Acme Corp / EU' }).locator('.z-sb-prow').click();
    const row = sidebar().getByTestId('vm-row').filter({ hasText: 'loopback' });
    await row.hover();
    await row.getByRole('button', { name: 'Health & security' }).click();
    await monitor().getByTestId('monitor-setup').waitFor();
    assert.equal(await monitor().getByTestId('monitor-status').textContent(), 'not monitored');
    await monitor().getByTestId('monitor-interval').selectOption('30');
    await monitor().getByRole('button', { name: 'Start monitoring' }).click();
    await monitor().getByTestId('monitor-status').filter({ hasText: 'polling every 30s' }).waitFor();
    assert.equal(await monitor().getByTestId('monitor-setup').count(), 0);
    assert.deepEqual(await relay.invoke('monitor_config', { vmId }), {
      vmId, enabled: true, credentialId: (await relay.invoke('list_credentials', { vmId }))[0].id, intervalSecs: 30,
    });

    await monitor().getByRole('button', { name: 'Check now' }).click();
    // The answer is a snapshot or a failure in the box; the CPU share needs a second sample.
    const polled = monitor().locator('.z-mon-title .z-mon-sub', { hasText: 'last poll' });
    await polled.or(monitor().getByRole('alert')).first().waitFor({ timeout: 90000 });
    assert.equal(await monitor().getByRole('alert').count(), 0, await monitor().getByRole('alert').first().textContent().catch(() => ''));
    await monitor().getByRole('button', { name: 'Check now' }).and(page.locator(':enabled')).waitFor({ timeout: 90000 });
    assert.match(await cards().first().textContent(), /^CPU(\d+%|—)/);
    assert.match(await cards().nth(1).textContent(), /Memory\d+%.+ of /);
    assert.match(await cards().nth(3).textContent(), /Uptime(\d+d \d+h|\d+h \d+m|\d+m)/);
    assert.ok((await monitor().getByTestId('monitor-disk').count()) > 0);
    assert.match(await monitor().locator('.z-mon-sub').first().textContent(), /last poll /);
    // Processes and packages arrive with a live poll.
    assert.equal(await monitor().getByText('Top processes').locator('..').getByText('No data yet.').count(), 0);
    // Typing in the software filter, the page scrolled to its end, keeps the field where it is.
    const software = monitor().getByRole('textbox', { name: 'Filter installed software' });
    await monitor().evaluate((el) => (el.scrollTop = el.scrollHeight));
    const where = await software.boundingBox();
    await software.fill('no-such-package-anywhere');
    await monitor().getByText('Nothing matches "no-such-package-anywhere".').waitFor();
    assert.deepEqual(await software.boundingBox(), where);
    await software.fill('');

    // A sample of another machine changes nothing here; an event of this machine sent after it
    // shows that it has been handled (events arrive in order).
    const before = await cards().first().textContent();
    relay.emit('monitor-sample', { snapshot: { vmId: vmId + 1000, at: new Date().toISOString(), cpuPct: 99.9, memUsedKb: 1, memTotalKb: 2, disks: [], procs: [], procsMem: [], packages: [] } });
    relay.emit('monitor-event', { id: -1, vmId, vmName: 'loopback', ts: new Date().toISOString(), kind: 'drift', severity: 'info', title: 'marker after the other sample', detail: null, acknowledged: false });
    await monitor().getByTestId('monitor-events').getByText('marker after the other sample').waitFor();
    assert.equal(await cards().first().textContent(), before);
    await shoot('monitor-tab');
  });

  /** Waits until the focus is on the action `text` of the check `id`; says where it is if never. */
  const actionFocused = async (id, text) => {
    const where = () => page.evaluate(() => {
      const el = document.activeElement;
      return { check: el?.closest('[data-check-id]')?.getAttribute('data-check-id') ?? null, text: (el?.textContent ?? '').slice(0, 60), tag: el?.tagName };
    });
    for (let i = 0; i < 300; i++) {
      const f = await where();
      if (f.check === id && f.text === text) return;
      await page.waitForTimeout(100);
    }
    assert.fail(`the focus never came to "${text}" of ${id}: ${JSON.stringify(await where())}`);
  };

  it('ignores a security check by keyboard alone, with a trimmed note, and stops ignoring it', { skip: needs(...MONITOR_LOAD, 'monitor_security_ignore', 'monitor_security_unignore') }, async () => {
    const panel = monitor().getByTestId('security-panel');
    const actionable = panel.locator('[data-testid="security-check"]:is([data-status="pass"],[data-status="warn"],[data-status="fail"])').first();
    await actionable.waitFor({ timeout: 60000 });
    const checkId = await actionable.getAttribute('data-check-id');
    const check = panel.locator(`[data-check-id="${checkId}"]`);
    // From the header's last action, Tab reaches the check's Ignore, which shows while focused.
    await page.mouse.move(0, 0);
    await monitor().getByRole('button', { name: 'Stop monitoring' }).focus();
    const tabTo = async (name) => {
      for (let i = 0; i < 80; i++) {
        await page.keyboard.press('Tab');
        const here = await check.evaluate((el, n) => el.contains(document.activeElement) && document.activeElement.textContent === n, name);
        if (here) return;
      }
      assert.fail(`Tab never reached "${name}" of ${checkId}`);
    };
    await tabTo('Ignore');
    const ignore = check.getByRole('button', { name: 'Ignore' });
    await page.waitForFunction((el) => getComputedStyle(el).opacity === '1', await ignore.elementHandle());
    await page.keyboard.press('Enter');
    await check.getByPlaceholder('Why ignore this? (optional)').waitFor();
    await page.keyboard.type('  accepted for the lab  ');
    await check.getByPlaceholder('Why ignore this? (optional)').press('Enter');
    await check.and(page.locator('[data-status="ignored"]')).waitFor();
    await check.getByText('Note: accepted for the lab', { exact: true }).waitFor();
    // The focus stays on the check's action, now its Stop ignoring, not at the page's start.
    await actionFocused(checkId, 'Stop ignoring');
    assert.equal(await check.getByText('Ignored', { exact: true }).count(), 1);
    const score = await relay.invoke('monitor_security_score', { vmId });
    assert.equal(score.checks.find((c) => c.id === checkId).ignoreNote, 'accepted for the lab');
    await shoot('security-panel');

    await monitor().getByRole('button', { name: 'Stop monitoring' }).focus();
    await tabTo('Stop ignoring');
    await page.keyboard.press('Enter');
    await check.and(page.locator(':not([data-status="ignored"])')).waitFor();
    await actionFocused(checkId, 'Ignore');
  });

  it('keeps its processes and packages through a light poll, in en, ja and fr', { skip: needs(...MONITOR_LOAD, 'monitor_poll_now') }, async () => {
    const full = await relay.invoke('monitor_poll_now', { vmId });
    assert.ok(full.procs.length > 0 && full.packages.length > 0, 'a full poll brings lists');
    const box = (n) => monitor().locator('.z-mon-quad > section').nth(n);
    const software = () => monitor().getByTestId('monitor-software');
    await box(0).locator('.z-mon-proc').first().waitFor();
    let lang = 'en';
    let marker = 0;
    for (const next of ['en', 'ja', 'fr']) {
      await switchLanguage(page, lang, next);
      lang = next;
      const before = { top: await box(0).textContent(), ram: await box(1).textContent(), pkgs: await software().textContent(),
        height: await monitor().evaluate((el) => el.scrollHeight) };
      // A light poll: the figures of a metrics round, with no lists (as the core sends three
      // rounds in five); an event sent after it shows when it has been handled.
      relay.emit('monitor-sample', { snapshot: { ...full, at: new Date().toISOString(), cpuPct: 12.5, procs: [], procsMem: [], packages: [] } });
      const title = `light poll handled ${++marker}`;
      relay.emit('monitor-event', { id: -100 - marker, vmId, vmName: 'loopback', ts: new Date().toISOString(), kind: 'drift', severity: 'info', title, detail: null, acknowledged: false });
      await monitor().getByTestId('monitor-events').getByText(title).waitFor();
      assert.equal(await cards().first().locator('.z-mon-value').textContent(), '13%');
      assert.equal(await box(0).textContent(), before.top, `${lang}: top processes kept`);
      assert.equal(await box(1).textContent(), before.ram, `${lang}: top RAM kept`);
      assert.equal(await software().textContent(), before.pkgs, `${lang}: installed software kept`);
      assert.equal(await monitor().getByText(catalogue(lang, 'monitorView').processes.noData, { exact: true }).count(), 0);
      assert.ok(await monitor().evaluate((el, h) => el.scrollHeight >= h, before.height), `${lang}: the page keeps its height`);
      // The lists and the software's head in view.
      await box(0).evaluate((el) => el.scrollIntoView({ block: 'start' }));
      await inThemes(page, (scheme) => page.screenshot({ path: join(shots, `4-light-poll-${lang}-${scheme}.png`) }));
    }
    await switchLanguage(page, lang, 'en');
  });

  it('keeps the header buttons in place across stop and start (fr): clicks at one place toggle it', { skip: needs(...MONITOR_LOAD, 'monitor_set_enabled') }, async () => {
    const fr = catalogue('fr', 'monitorView').header;
    await switchLanguage(page, 'en', 'fr');
    await monitor().evaluate((el) => el.scrollTo(0, 0));
    const status = () => monitor().getByTestId('monitor-status');
    const polling = fr.statusPolling.replace('{{seconds}}', '30');
    await status().filter({ hasText: polling }).waitFor();
    const buttons = monitor().locator('.z-mon-buttons > *');
    const boxes = async () => Promise.all([0, 1].map((i) => buttons.nth(i).boundingBox()));
    const before = await boxes();
    await inThemes(page, (scheme) => page.screenshot({ path: join(shots, `7-header-before-fr-${scheme}.png`) }));
    const at = { x: before[1].x + before[1].width / 2, y: before[1].y + before[1].height / 2 };
    const steps = [[fr.statusNotMonitored, fr.startMonitoring], [polling, fr.stopMonitoring], [fr.statusNotMonitored, fr.startMonitoring], [polling, fr.stopMonitoring]];
    for (const [i, [want, name]] of steps.entries()) {
      await page.mouse.click(at.x, at.y);
      await status().filter({ hasText: want }).waitFor();
      await monitor().getByRole('button', { name, exact: true }).and(page.locator(':enabled')).waitFor();
      assert.deepEqual(await boxes(), before, `the buttons stand where they stood (${want})`);
      if (i === 0) await inThemes(page, (scheme) => page.screenshot({ path: join(shots, `7-header-after-fr-${scheme}.png`) }));
    }
    await switchLanguage(page, 'fr', 'en');
  });

  it('shows the monitored machine\'s figures on the dashboard', { skip: needs('monitor_overview', 'monitor_latest_all', 'monitor_security_score_all', 'monitor_set_enabled') }, async () => {
    const [cred] = await relay.invoke('list_credentials', { vmId });
    await relay.invoke('monitor_set_enabled', { vmId, enabled: true, credentialId: cred.id, intervalSecs: 30 });
    if ((await relay.invoke('monitor_latest_all')).length === 0) await relay.invoke('monitor_poll_now', { vmId });
    await sidebar().getByRole('button', { name: 'Dashboard' }).click();
    const dash = page.getByTestId('dashboard');
    const card = dash.getByTestId('dash-card').filter({ hasText: 'loopback' });
    await card.getByTestId('dash-figures').filter({ hasText: /Mem\d+%/ }).waitFor({ timeout: 60000 });
    assert.match(await dash.locator('.z-dash-counts').textContent(), /2 projects.*1 VM.*1 monitored/);
    assert.equal(await dash.getByTestId('dash-group').count(), 1);
    await shoot('dashboard');
    await dash.getByRole('button', { name: 'Close dashboard' }).click();
    await dash.waitFor({ state: 'detached' });
  });

  it('acknowledging every alert sets the badge to the answered count', { skip: needs('monitor_events', 'monitor_acknowledge', 'monitor_overview') }, async () => {
    const badge = sidebar().getByTestId('alert-badge');
    await badge.waitFor({ timeout: 60000 });
    await sidebar().getByRole('button', { name: 'Alerts' }).click();
    const center = page.getByTestId('alert-center');
    await center.getByTestId('alert-event').first().waitFor();
    await shoot('alert-center');
    const all = center.getByRole('button', { name: 'Acknowledge all' });
    const where = await all.boundingBox();
    await all.click();
    await center.getByText('Nothing outstanding.').waitFor();
    assert.deepEqual(await all.boundingBox(), where, 'the panel keeps its place as the list empties');
    await badge.waitFor({ state: 'detached' });
    assert.equal((await relay.invoke('monitor_overview')).unacknowledgedEvents, 0);
    await page.mouse.click(5, 5);
    await center.waitFor({ state: 'detached' });
  });

  it('previews the monthly report and saves it where the save dialog answers', { skip: needs('report_preview', 'report_save') }, async () => {
    await sidebar().getByRole('button', { name: 'Monthly report' }).click();
    const dialog = page.getByTestId('report-dialog');
    const frame = dialog.locator('iframe[title="Report preview"]');
    await frame.waitFor({ timeout: 60000 });
    assert.equal(await frame.getAttribute('sandbox'), '');
    assert.ok((await frame.getAttribute('srcdoc')).length > 100);
    await shoot('monthly-report');

    const target = join(dataDir, 'report.html');
    relay.queueDialog(target);
    await dialog.getByRole('button', { name: 'Save as HTML…' }).click();
    await dialog.getByTestId('report-saved').filter({ hasText: `Saved to ${target}` }).waitFor();
    const month = await dialog.getByTestId('report-month').inputValue();
    assert.equal(relay.dialogLog.at(-1).args.defaultPath, `Acme-Corp-EU-${month}.html`);
    assert.match(readFileSync(target, 'utf8'), /<html/i);

    relay.queueDialog(join(dataDir, 'no-such-dir', 'report.html'));
    await dialog.getByRole('button', { name: 'Save as HTML…' }).click();
    assert.match(await dialog.getByRole('alert').textContent(), /^could not write /);
    await dialog.getByRole('button', { name: 'Close' }).click();
  });

  it('threw nothing to the console', () => {
    assert.deepEqual(errors, []);
  });
});
