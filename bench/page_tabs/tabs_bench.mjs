// The page's longest main-thread tasks while a tab opens in a busy workspace, in Chromium
// through the relay harness against the headless core and the loopback sshd: eight tabs open
// (a monitor tab whose machine reports 2,000 installed packages, a databases tab, three
// terminals and three file browsers), then a file browser opened from the palette with
// Ctrl+Enter, until both of its panes are listed and two seconds more. Long tasks come from the
// browser's own 'longtask' entries (every task over 50 ms); each round closes the new tab again.
//   node bench/page_tabs/tabs_bench.mjs [--rounds N] [--packages N]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { arg, launchBrowser, start, requireEnv } from '../common/page_bench.mjs';
const ROUNDS = arg('--rounds', 5);
const PACKAGES = arg('--packages', 2000);
const SETTLE_MS = 2000;
const env = process.env;
requireEnv(['ZORVA_SSHD_PORT', 'ZORVA_SSH_USER_BASH', 'ZORVA_SSH_PASSWORD_BASH']);

const SECTIONS = ['admin', 'libs', 'net', 'utils', 'devel', 'python', 'perl', 'x11', 'fonts', 'doc', 'kernel', null, 'x-custom_tools'];
const packages = Array.from({ length: PACKAGES }, (_, i) => ({
  name: `package-${String(i).padStart(5, '0')}${i % 3 ? '-common' : ''}`,
  version: `${1 + (i % 9)}.${i % 31}.${i % 7}-${1 + (i % 4)}ubuntu${i % 3}`,
  installedAt: i % 17 === 0 ? null : new Date(Date.UTC(2025, i % 12, 1 + (i % 28))).toISOString(),
  category: SECTIONS[i % SECTIONS.length],
}));

const work = mkdtempSync(join(tmpdir(), 'zorva-tabs-bench-'));
const relay = await start({ dataDir: join(work, 'data'), env: { ...env }, distDir: env.ZORVA_UI_DIST });
const browser = await launchBrowser();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  await relay.invoke('vault_setup', { masterPassword: 'benchmark password' });
  const p = await relay.invoke('create_project', { name: 'Bench', color: '#3b82f6' });
  const machine = async (name) => {
    const vm = await relay.invoke('create_vm', { projectId: p.id, name, host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: [] });
    await relay.invoke('add_credential', { vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null });
    return vm;
  };
  const box = await machine('box');
  const mon = await machine('mon');

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => {
    localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true, restoreTabs: 'never' }, version: 8 }));
    window.__long = [];
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => ({ at: e.startTime, ms: e.duration })))).observe({ type: 'longtask', buffered: true });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(relay.url);
  await page.getByTestId('sidebar').waitFor();

  const tabs = () => page.locator('.z-tabpane').count();
  const fromPalette = async (name, mods) => {
    await page.keyboard.press('Control+Shift+P');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.waitFor();
    await palette.getByRole('textbox').fill(name);
    await palette.getByTestId('palette-vm').filter({ hasText: name }).first().waitFor();
    await page.keyboard.press(`${mods}Enter`);
    await palette.waitFor({ state: 'detached' });
  };
  // Both panes of the shown file browser are listed.
  const listed = () =>
    page.locator('.z-tabpane:not([hidden]) [data-side="remote"] [data-testid="pane-footer"]').filter({ hasText: /\d+ items?/ }).waitFor({ timeout: 120000 });

  // The monitor tab, with a pushed sample carrying the packages.
  await fromPalette('mon', 'Shift+');
  await page.getByTestId('monitor-tab').waitFor();
  relay.emit('monitor-sample', {
    snapshot: {
      vmId: mon.id, at: new Date().toISOString(), uptimeSecs: 90061, load1: 0.42, cpuPct: 12.5, memUsedKb: 1048576, memTotalKb: 4194304,
      swapUsedKb: 0, swapTotalKb: 1048576, netRxBps: 1536, netTxBps: 512, disks: [{ mount: '/', usedKb: 5000000, totalKb: 20000000, pct: 25 }],
      procs: [], procsMem: [], packages,
    },
  });
  await page.getByTestId('monitor-software').filter({ hasText: `(${PACKAGES})` }).waitFor({ timeout: 120000 });
  // The databases tab from the machine row.
  await page.locator('.z-sb-prow').click();
  const row = page.getByTestId('vm-row').filter({ hasText: 'box' });
  await row.hover();
  await row.getByRole('button', { name: 'Databases' }).click();
  await page.locator('.z-tabpane[data-tab-kind="db"]').waitFor();
  for (let i = 0; i < 3; i++) {
    await fromPalette('box', '');
    await page.locator('.z-tabpane:not([hidden]) .xterm').waitFor();
  }
  for (let i = 0; i < 3; i++) {
    await fromPalette('box', 'Control+');
    await listed();
  }
  if ((await tabs()) !== 8) throw new Error(`expected 8 tabs, found ${await tabs()}`);
  // The monitor's machine name in its own tab, so each round starts from the heaviest tab.
  const monitorTab = page.locator('.z-tab').filter({ hasText: 'mon' });

  // With TABS_PROFILE set, the page's script is sampled while each new tab opens.
  const cdp = env.TABS_PROFILE ? await context.newCDPSession(page) : null;
  const profiles = [];
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  }
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    // Back to the monitor tab first: showing its package list again is a task of its own.
    const s0 = await page.evaluate(() => performance.now());
    await monitorTab.click();
    await page.getByTestId('monitor-tab').waitFor();
    await page.waitForTimeout(500);
    const switchLong = (await page.evaluate(() => window.__long)).filter((e) => e.at >= s0).map((e) => e.ms);
    await page.keyboard.press('Control+Shift+P');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.getByRole('textbox').fill('box');
    await palette.getByTestId('palette-vm').filter({ hasText: 'box' }).first().waitFor();
    if (cdp) await cdp.send('Profiler.start');
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.press('Control+Enter');
    await listed();
    const shown = (await page.evaluate(() => performance.now())) - t0;
    await page.waitForTimeout(SETTLE_MS);
    if (cdp) profiles.push((await cdp.send('Profiler.stop')).profile);
    const long = (await page.evaluate(() => window.__long)).filter((e) => e.at >= t0);
    rounds.push({ switchTo: Math.max(0, ...switchLong), shown, longest: Math.max(0, ...long.map((e) => e.ms)), over100: long.filter((e) => e.ms > 100).length, over50: long.length });
    await page.keyboard.press('Control+Shift+W');
    await page.waitForFunction(() => document.querySelectorAll('.z-tabpane').length === 8);
  }
  if (cdp) {
    // The top functions by self time over all rounds, and by total time (self plus callees).
    const self = new Map();
    const total = new Map();
    for (const profile of profiles) {
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      const parent = new Map();
      for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
      const name = (n) => `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      profile.samples.forEach((id, i) => {
        const ms = (profile.timeDeltas[i] ?? 0) / 1000;
        const k = name(byId.get(id));
        self.set(k, (self.get(k) ?? 0) + ms);
        const seen = new Set();
        for (let n = id; n !== undefined; n = parent.get(n)) {
          const key = name(byId.get(n));
          if (!seen.has(key)) total.set(key, (total.get(key) ?? 0) + ms);
          seen.add(key);
        }
      });
    }
    const top = (m) => [...m].filter(([k]) => !/^\((idle|program|root)\)/.test(k)).sort((a, b) => b[1] - a[1]).slice(0, 25);
    console.log('self time:');
    for (const [k, v] of top(self)) console.log(`  ${v.toFixed(0)} ms ${k}`);
    console.log('total time:');
    for (const [k, v] of top(total)) console.log(`  ${v.toFixed(0)} ms ${k}`);
  }
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);

  const load = (await import('node:os')).loadavg()[0].toFixed(1);
  console.log(`tabs: 8 open (monitor with ${PACKAGES} packages, databases, 3 terminals, 3 file browsers); a file browser opened from the palette, ${ROUNDS} rounds, load ${load}`);
  for (const [i, r] of rounds.entries())
    console.log(`  round ${i + 1}: listed after ${r.shown.toFixed(0)} ms; longest task ${r.longest.toFixed(0)} ms; ${r.over100} tasks over 100 ms, ${r.over50} over 50 ms; longest task switching to the monitor tab before it ${r.switchTo.toFixed(0)} ms`);
  console.log(`tabs: median longest task ${median(rounds.map((r) => r.longest)).toFixed(0)} ms (range ${Math.min(...rounds.map((r) => r.longest)).toFixed(0)}–${Math.max(...rounds.map((r) => r.longest)).toFixed(0)}); median tasks over 100 ms ${median(rounds.map((r) => r.over100))}; median time until listed ${median(rounds.map((r) => r.shown)).toFixed(0)} ms; median longest task switching to the monitor tab ${median(rounds.map((r) => r.switchTo)).toFixed(0)} ms`);
} finally {
  await browser.close();
  await relay.stop();
  rmSync(work, { recursive: true, force: true });
}
