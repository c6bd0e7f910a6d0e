// The file browser's cost in Chromium through the relay harness, against the headless core and
// the loopback sshd: listing a remote folder of 100,000 entries until the pane shows it (with
// the core's own `sftp_list` of the same folder timed in the same run), scrolling it from top to
// bottom frame by frame, and how fast the page absorbs folder-transfer progress events (one
// per file of a 10,000-file tree, sent back to back) until the bar shows the last one.
//   node bench/files_ui/page_bench.mjs [--entries N] [--events N]
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { arg, launchBrowser, start, requireEnv } from '../common/page_bench.mjs';
const entries = arg('--entries', 100000);
const events = arg('--events', 10000);
const env = process.env;
requireEnv(['ZORVA_SSHD_PORT', 'ZORVA_SSH_USER_BASH', 'ZORVA_SSH_PASSWORD_BASH']);

const work = mkdtempSync(join(tmpdir(), 'zorva-files-bench-'));
chmodSync(work, 0o755);
const folder = join(work, 'many');
mkdirSync(folder);
for (let i = 0; i < entries; i++) writeFileSync(join(folder, `file-${String(i).padStart(6, '0')}.txt`), '');
execFileSync('chown', ['-R', `${env.ZORVA_SSH_USER_BASH}:`, folder]);

const relay = await start({ dataDir: join(work, 'data'), env: { ...env }, distDir: env.ZORVA_UI_DIST });
const browser = await launchBrowser();
const ms = (t) => `${t.toFixed(0)} ms`;
try {
  await relay.invoke('vault_setup', { masterPassword: 'benchmark password' });
  const p = await relay.invoke('create_project', { name: 'Bench', color: '#3b82f6' });
  const vm = await relay.invoke('create_vm', { projectId: p.id, name: 'files', host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: [] });
  const cred = await relay.invoke('add_credential', { vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null });

  // The core alone, on a session of its own.
  const own = await relay.invoke('sftp_open', { vmId: vm.id, credentialId: cred.id });
  let t0 = performance.now();
  await relay.invoke('sftp_list', { sessionId: own.sessionId, path: folder });
  const coreList = performance.now() - t0;
  await relay.invoke('sftp_close', { sessionId: own.sessionId });

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(([id, path]) => {
    localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true }, version: 8 }));
    localStorage.setItem('zorva.bookmarks', JSON.stringify({ state: { lastRemote: { [id]: path } }, version: 2 }));
  }, [String(vm.id), folder]);
  const page = await context.newPage();
  await page.goto(relay.url);
  await page.locator('.z-sb-prow').click();
  const row = page.getByTestId('vm-row');
  await row.hover();
  const footer = page.locator('[data-side="remote"] [data-testid="pane-footer"]');
  t0 = performance.now();
  await row.getByRole('button', { name: 'Browse files (SFTP)' }).click();
  await footer.filter({ hasText: `${entries} items` }).waitFor({ timeout: 600000 });
  const openList = performance.now() - t0;
  // Scrolling, one step a frame, frame times from requestAnimationFrame: a wheel's pace
  // (120 px a frame) from the top, then the whole list in 600 frames (the scroll bar dragged).
  const scrollPass = (stepPx, steps) =>
    page.evaluate(async ([stepPx, steps]) => {
      const list = document.querySelector('[data-side="remote"] [data-testid="file-list"]');
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      list.scrollTop = 0;
      const step = stepPx >= 0 ? stepPx : (list.scrollHeight - list.clientHeight) / steps;
      const times = [];
      let maxRows = 0;
      await frame();
      await frame();
      let last = performance.now();
      for (let i = 1; i <= steps; i++) {
        list.scrollTop = i * step;
        await frame();
        const now = performance.now();
        times.push(now - last);
        last = now;
        maxRows = Math.max(maxRows, list.querySelectorAll('[data-testid="file-row"]').length);
      }
      const lastName = [...list.querySelectorAll('[data-testid="file-row"]')].pop()?.dataset.name;
      times.sort((a, b) => a - b);
      return { steps, mean: times.reduce((a, b) => a + b, 0) / steps, p95: times[Math.floor(steps * 0.95)], max: times[steps - 1], maxRows, lastName };
    }, [stepPx, steps]);
  const idle = await scrollPass(0, 120);
  const wheel = await scrollPass(120, 300);
  const drag = await scrollPass(-1, 600);

  // Progress events: find the page's session id with one probe each, then send the tree's.
  let sid = null;
  for (let id = 1; id <= 16 && sid === null; id++) {
    relay.emit('sftp-tree-progress', { sessionId: id, direction: 'download', rootName: `probe-${id}`, filesDone: 0, filesTotal: 1, bytesDone: 0, bytesTotal: 0, currentFile: '', bytesPerSec: 0, etaSecs: null, done: false });
    if (await page.getByTestId('transfer-bar').filter({ hasText: `probe-${id}` }).waitFor({ timeout: 2000 }).then(() => true, () => false)) sid = id;
  }
  if (sid === null) throw new Error('the page took no probe event');
  await page.evaluate(() => {
    const w = window;
    w.__gap = 0;
    let last = performance.now();
    w.__tick = setInterval(() => {
      const now = performance.now();
      w.__gap = Math.max(w.__gap, now - last);
      last = now;
    }, 10);
  });
  t0 = performance.now();
  for (let i = 1; i <= events; i++) {
    relay.emit('sftp-tree-progress', {
      sessionId: sid, direction: 'download', rootName: 'tree', filesDone: i, filesTotal: events, bytesDone: i * 4096, bytesTotal: events * 4096,
      currentFile: `dir/file-${i}`, bytesPerSec: 1 << 20, etaSecs: events - i, done: false,
    });
  }
  await page.getByTestId('transfer-bar').filter({ hasText: `${events} of ${events} files` }).waitFor({ timeout: 600000 });
  const absorb = performance.now() - t0;
  const gap = await page.evaluate(() => window.__gap);

  console.log(`core: sftp_list of ${entries} entries: ${ms(coreList)}`);
  console.log(`page: files tab opened until ${entries} entries are shown (connect, list, render): ${ms(openList)}`);
    const frames = (what, r) =>
    console.log(`page: ${what} in ${r.steps} frames: mean ${r.mean.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms a frame; at most ${r.maxRows} rows in the page; last row ${r.lastName}`);
  frames('no scrolling (the frame rate of this browser and machine)', idle);
  frames('scroll at 120 px a frame', wheel);
  frames('scroll top to bottom', drag);
  console.log(`page: ${events} tree progress events absorbed in ${ms(absorb)} (${Math.round(events / (absorb / 1000))} events/s); longest stall of a 10 ms page timer ${ms(gap)}`);
} finally {
  await browser.close();
  await relay.stop();
  rmSync(work, { recursive: true, force: true });
}
