// The file browser's cost in Chromium through the relay harness, against the headless core and
// the loopback sshd: listing a remote folder of 100,000 entries until the pane shows it (with
// the core's own `sftp_list` of the same folder timed in the same run), scrolling it from top to
// bottom frame by frame (frame lengths, and the renderer's work in them from the engine's trace:
// the display's refresh caps a frame at 16.7 ms whatever fits in it), and how fast the page absorbs folder-transfer progress events (one
// per file of a 10,000-file tree, sent back to back) until the bar shows the last one.
//   node bench/files_ui/page_bench.mjs [--entries N] [--events N] [--rounds N]
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { arg, launchBrowser, median, perFrame, requireEnv, start, traced, workTotal } from '../common/page_bench.mjs';
const entries = arg('--entries', 100000);
const events = arg('--events', 10000);
const ROUNDS = arg('--rounds', 7);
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
  // The browser's own share, measured in the same page and run: the same rows written as plain
  // markup (text cells of the same widths, no framework) into a box over the list of the same
  // size, one screenful per frame, scrolled by the same steps.
  const plainPass = (stepPx, steps) =>
    page.evaluate(async ([stepPx, steps, total]) => {
      const list = document.querySelector('[data-side="remote"] [data-testid="file-list"]');
      const sample = list.querySelector('[data-testid="file-row"]');
      const date = sample.querySelector('.z-fp-c-mod').textContent;
      const perms = sample.querySelector('.z-fp-c-perm').textContent;
      const r = list.getBoundingClientRect();
      const box = document.createElement('div');
      Object.assign(box.style, {
        position: 'fixed', left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px`, overflow: 'auto',
        zIndex: 99, background: getComputedStyle(list.closest('.z-fp')).backgroundColor, font: getComputedStyle(sample).font,
      });
      const inner = document.createElement('div');
      inner.style.position = 'relative';
      inner.style.height = `${total * 26}px`;
      box.append(inner);
      document.body.append(box);
      const frame = () => new Promise((res) => requestAnimationFrame(res));
      const cell = (w, text) => `<span style="width:${w}px;flex:none;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">${text}</span>`;
      const draw = () => {
        const first = Math.floor(box.scrollTop / 26);
        let html = '';
        for (let i = first; i < Math.min(total, first + Math.ceil(box.clientHeight / 26) + 1); i++) {
          html += `<div style="position:absolute;left:0;right:0;top:${i * 26}px;height:26px;display:flex;align-items:center;gap:8px;padding:0 8px">`;
          html += `<span style="flex:1;min-width:80px;overflow:hidden;text-overflow:ellipsis;white-space:pre">file-${String(i).padStart(6, '0')}.txt</span>`;
          html += cell(56, 'TXT') + cell(64, '0 B') + cell(74, date) + cell(76, perms) + '</div>';
        }
        inner.innerHTML = html;
      };
      const step = stepPx >= 0 ? stepPx : (box.scrollHeight - box.clientHeight) / steps;
      draw();
      await frame();
      await frame();
      const times = [];
      let last = performance.now();
      for (let i = 1; i <= steps; i++) {
        box.scrollTop = i * step;
        draw();
        await frame();
        const now = performance.now();
        times.push(now - last);
        last = now;
      }
      box.remove();
      times.sort((a, b) => a - b);
      return { steps, mean: times.reduce((a, b) => a + b, 0) / steps, p95: times[Math.floor(steps * 0.95)], max: times[steps - 1] };
    }, [stepPx, steps, entries]);
  // Rounds alternate between the page and the plain rows, the order turned each round, so both
  // see the same load; the ratio is taken per round. Each pass runs under a trace of its own.
  const idle = await scrollPass(0, 120);
  const wheelRounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    const pair = {};
    for (const which of r % 2 ? ['plain', 'page'] : ['page', 'plain'])
      pair[which] = await traced(browser, page, () => (which === 'page' ? scrollPass : plainPass)(120, 120));
    wheelRounds.push(pair);
  }
  // With FILES_PROFILE set, the top functions by self time while the whole list is scrolled.
  const cdp = env.FILES_PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  const drag = await traced(browser, page, () => scrollPass(-1, 600));
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const f = byId.get(id).callFrame;
      const k = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
      self.set(k, (self.get(k) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
    });
    for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`  ${v.toFixed(0)} ms ${k}`);
  }
  const plainDrag = await traced(browser, page, () => plainPass(-1, 600));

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
  const frames = (what, r, work) =>
    console.log(`page: ${what} in ${r.steps} frames: mean ${r.mean.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms a frame; at most ${r.maxRows} rows in the page; last row ${r.lastName}${work ? `; work a frame: ${perFrame(work, r.steps)}` : ''}`);
  frames('no scrolling (the frame rate of this browser and machine)', idle);
  const plainFrames = (what, { result: r, work }) =>
    console.log(`plain markup, same box and rows, no framework: ${what}: mean ${r.mean.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms a frame; work a frame: ${perFrame(work, r.steps)}`);
  for (const [i, w] of wheelRounds.entries()) {
    frames(`scroll at 120 px a frame, round ${i + 1}`, w.page.result, w.page.work);
    plainFrames(`scroll at 120 px a frame, round ${i + 1}`, w.plain);
  }
  frames('scroll top to bottom', drag.result, drag.work);
  plainFrames('scroll top to bottom', plainDrag);
  const spread = (xs) => {
    const sorted = [...xs].sort((a, b) => a - b);
    return `median ${median(xs).toFixed(2)} (range ${sorted[0].toFixed(2)}–${sorted.at(-1).toFixed(2)}, ${ROUNDS} rounds)`;
  };
  const frameRatio = (a, b) => a.result.mean / b.result.mean;
  const workRatio = (a, b) => workTotal(a.work) / workTotal(b.work);
  console.log(`page ÷ plain markup at 120 px a frame: mean frame ${spread(wheelRounds.map((w) => frameRatio(w.page, w.plain)))}, work a frame ${spread(wheelRounds.map((w) => workRatio(w.page, w.plain)))}`);
  console.log(`page ÷ plain markup top to bottom: mean frame ${frameRatio(drag, plainDrag).toFixed(2)}, work a frame ${workRatio(drag, plainDrag).toFixed(2)}; load ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  console.log(`page: ${events} tree progress events absorbed in ${ms(absorb)} (${Math.round(events / (absorb / 1000))} events/s); longest stall of a 10 ms page timer ${ms(gap)}`);
} finally {
  await browser.close();
  await relay.stop();
  rmSync(work, { recursive: true, force: true });
}
