// Page cost of a terminal flood: `cat` of a large file in a terminal tab in Chromium through the
// relay harness against the headless core and the loopback sshd. Measures the time from sending
// the command to the file's last line showing on screen, the longest stall of the page's own
// timer during the flood, and the page's JavaScript heap after a collection at the end.
//   node bench/terminal_page/page_bench.mjs [--size-mib N]
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, openSync, rmSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { arg, launchBrowser, start, requireEnv } from '../common/page_bench.mjs';
const sizeMib = arg('--size-mib', 64);
const env = process.env;
requireEnv(['ZORVA_SSHD_PORT', 'ZORVA_SSH_USER_BASH', 'ZORVA_SSH_PASSWORD_BASH']);

const work = mkdtempSync(join(tmpdir(), 'zorva-page-bench-'));
chmodSync(work, 0o755);
const file = join(work, 'flood.txt');
const MARK = 'END-OF-FLOOD-7f3a';
{
  // 80-byte lines, as the core-only benchmark uses, then one marker line.
  const line = Buffer.from(`${'0123456789abcdef'.repeat(5).slice(0, 79)}\n`);
  const block = Buffer.concat(Array(8192).fill(line));
  const fd = openSync(file, 'w');
  for (let lines = Math.floor((sizeMib * 1048576) / 80); lines > 0; lines -= 8192) {
    writeSync(fd, block, 0, Math.min(lines, 8192) * 80);
  }
  writeSync(fd, `${MARK}\n`);
  closeSync(fd);
  chmodSync(file, 0o644);
}

const relay = await start({ dataDir: join(work, 'data'), env: { ...env }, distDir: env.ZORVA_UI_DIST });
const browser = await launchBrowser();
try {
  await relay.invoke('vault_setup', { masterPassword: 'benchmark password' });
  const p = await relay.invoke('create_project', { name: 'Bench', color: '#3b82f6' });
  const vm = await relay.invoke('create_vm', { projectId: p.id, name: 'flood', host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: [] });
  await relay.invoke('add_credential', { vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null });

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => {
    localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true }, version: 8 }));
    localStorage.setItem('zorva.hint.terminal-copy-paste', '1');
  });
  const page = await context.newPage();
  await page.goto(relay.url);
  await page.locator('.z-sb-prow').click();
  await page.getByTestId('vm-row').click();
  await page.locator('[data-testid="terminal-tab"][data-status="connected"]').waitFor({ timeout: 20000 });
  await page.locator('.xterm').click();
  await page.keyboard.type('echo rea""dy\n');
  const shown = (text, timeout = 600000) =>
    page.waitForFunction(
      (want) => [...document.querySelectorAll('.xterm-rows > div')].some((d) => d.textContent.replace(/\u00a0/g, ' ').trim() === want),
      text,
      { timeout, polling: 100 },
    );
  await shown('ready', 20000).catch(async (e) => {
    await page.screenshot({ path: join(tmpdir(), 'zorva-page-bench-fail.png') });
    throw e;
  });

  // The page's own 10 ms timer: the longest gap between two ticks is how long the page froze.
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
  const t0 = Date.now();
  await page.keyboard.type(`cat ${file}\n`);
  await shown(MARK);
  const seconds = (Date.now() - t0) / 1000;
  const gap = await page.evaluate(() => window.__gap);
  const cdp = await context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const mib = (n) => (n / 1048576).toFixed(1);
  console.log(`page: ${sizeMib} MiB cat until the last line shows: ${seconds.toFixed(2)} s (${(sizeMib / seconds).toFixed(1)} MiB/s)`);
  console.log(`page: longest stall of a 10 ms page timer during the flood: ${gap.toFixed(0)} ms`);
  console.log(`page: JavaScript heap after the flood and a collection: ${mib(heap.usedSize)} MiB used of ${mib(heap.totalSize)} MiB`);
} finally {
  await browser.close();
  await relay.stop();
  rmSync(work, { recursive: true, force: true });
}
