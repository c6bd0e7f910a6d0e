// Result grid cost in Chromium through the relay harness: a console answer of 100,000 rows × 10
// columns, put on the page's bridge by a stand-in for the core's console commands (a real
// console answer is capped at 1 MiB). Measures the time from pressing Run to the first painted
// frame with rows, and the frames while the grid is scrolled from top to bottom: their length,
// and the renderer's work in them from the engine's trace (the display's refresh caps a frame at
// 16.7 ms, so a side whose work fits in a frame shows no more than that however little it does).
//   node bench/db_grid/grid_bench.mjs [--rows N] [--frames N] [--rounds N]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { arg, launchBrowser, median, perFrame, start, traced, workTotal } from '../common/page_bench.mjs';
const ROWS = arg('--rows', 100000);
const FRAMES = arg('--frames', 240);
const ROUNDS = arg('--rounds', 1);
const COLS = 10;

// Mixed cells: numbers, short and long words, NULLs, a line break and markup, as real rows have.
const columns = Array.from({ length: COLS }, (_, c) => `column_${c}`);
const rows = Array.from({ length: ROWS }, (_, r) =>
  columns.map((_, c) =>
    c === 0 ? String(r) : c === 1 ? `name ${r % 977}` : c === 2 ? (r % 13 === 0 ? 'NULL' : String(r * 7.5))
      : c === 3 ? `line one\nline two ${r}` : c === 4 ? `<b>${r}</b>` : `value ${c}-${r % 101} ${'x'.repeat(r % 40)}`,
  ),
);
const answer = JSON.stringify({ columns, rows, raw: '' });

const work = mkdtempSync(join(tmpdir(), 'zorva-grid-bench-'));
const relay = await start({ dataDir: join(work, 'data'), env: { ...process.env }, distDir: process.env.ZORVA_UI_DIST });
const browser = await launchBrowser();
try {
  await relay.invoke('vault_setup', { masterPassword: 'benchmark password' });
  const p = await relay.invoke('create_project', { name: 'Bench', color: '#3b82f6' });
  const vm = await relay.invoke('create_vm', { projectId: p.id, name: 'grid', host: '127.0.0.1', port: 22, protocol: 'ssh', tags: [] });
  await relay.invoke('dbops_create_target', { vmId: vm.id, engine: 'postgres', name: 'bench', host: '127.0.0.1', port: 5432, sshCredentialId: null });

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => {
    localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true, restoreTabs: 'never' }, version: 8 }));
    // When the answer reaches the page: the bridge parses each message once.
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      if (typeof text === 'string' && text.length > 1048576) window.__received = performance.now();
      return parse.call(this, text, reviver);
    };
  });
  const page = await context.newPage();
  // The console's three commands are answered here; everything else goes on to the core.
  await page.routeWebSocket(/\/bridge\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      const msg = JSON.parse(String(text));
      const reply = { dbops_console_open: '1', dbops_console_close: 'null', dbops_console_query: answer }[msg.cmd];
      if (reply === undefined) server.send(text);
      else ws.send(`{"id":${msg.id},"ok":true,"value":${reply}}`);
    });
    server.onMessage((text) => ws.send(text));
  });
  await page.goto(relay.url);
  await page.locator('.z-sb-prow').click();
  const row = page.getByTestId('vm-row');
  await row.hover();
  await row.getByRole('button', { name: 'Databases' }).click();
  await page.getByRole('tab', { name: 'Console' }).click();
  await page.getByPlaceholder('SELECT * FROM …').fill('SELECT bench');

  await page.evaluate(() => {
    window.__t0 = performance.now();
  });
  await page.getByRole('button', { name: 'Run' }).click();
  const firstPaint = await page.evaluate(
    () =>
      new Promise((resolveTime) => {
        const check = () => {
          if (document.querySelector('[role="grid"] [role="gridcell"]'))
            requestAnimationFrame(() => resolveTime({ total: performance.now() - window.__t0, page: performance.now() - window.__received }));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );

  // Scroll the whole grid in equal steps, one per frame; the longest gap between frames is the
  // worst stall a user sees while scrolling.
  const scrollGrid = () =>
    page.evaluate(
      (frames) =>
        new Promise((resolveFrames) => {
          const grid = document.querySelector('[role="grid"]');
          const tasks = [];
          const observer = new PerformanceObserver((l) => tasks.push(...l.getEntries().map((e) => e.duration)));
          observer.observe({ type: 'longtask' });
          grid.scrollTop = 0;
          const step = (grid.scrollHeight - grid.clientHeight) / frames;
          const gaps = [];
          let last = performance.now();
          let n = -1;
          const frame = (now) => {
            // One settling frame after the jump back to the top, unmeasured.
            if (n >= 0) gaps.push(now - last);
            last = now;
            if (n++ >= frames) {
              observer.disconnect();
              resolveFrames({ tasks: tasks.length, taskMax: Math.max(0, ...tasks), longest: Math.max(...gaps.slice(1)), mean: gaps.slice(1).reduce((a, b) => a + b, 0) / (gaps.length - 1), drawn: grid.querySelectorAll('[role="row"]').length, last: grid.querySelector('[role="gridcell"][aria-selected]') === null });
              return;
            }
            if (n > 0) grid.scrollTop = step * n;
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      FRAMES,
    );
  // The browser's own share, measured in the same page: the same rows written as plain markup
  // into a scrolled box of the same size, `extra` rows beyond each side of the view (0: one new
  // screenful per frame), no framework.
  const scrollPlain = (extra) =>
    page.evaluate(
      ({ frames, sample, extra }) =>
        new Promise((resolveFrames) => {
          const grid = document.querySelector('[role="grid"]');
          const box = document.createElement('div');
          const r = grid.getBoundingClientRect();
          Object.assign(box.style, { position: 'fixed', left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px`, overflow: 'auto', zIndex: 99, background: 'black', font: '12px monospace' });
          const inner = document.createElement('div');
          inner.style.position = 'relative';
          inner.style.height = `${sample.length * 1000 * 24}px`;
          box.append(inner);
          document.body.append(box);
          const esc = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');
          const gaps = [];
          let last = performance.now();
          let n = 0;
          const frame = (now) => {
            gaps.push(now - last);
            last = now;
            if (n++ >= frames) {
              box.remove();
              resolveFrames({ longest: Math.max(...gaps.slice(1)), mean: gaps.slice(1).reduce((a, b) => a + b, 0) / (gaps.length - 1) });
              return;
            }
            const top = ((inner.offsetHeight - box.clientHeight) / frames) * n;
            box.scrollTop = top;
            const first = Math.floor(top / 24);
            let html = '';
            for (let i = Math.max(0, first - extra); i < first + Math.ceil(box.clientHeight / 24) + 1 + extra; i++) {
              html += `<div style="position:absolute;top:${i * 24}px;height:24px;display:flex;white-space:pre">`;
              for (const v of sample[i % sample.length]) html += `<div style="width:200px;overflow:hidden;text-overflow:ellipsis">${esc(v)}</div>`;
              html += '</div>';
            }
            inner.innerHTML = html;
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      { frames: FRAMES, sample: rows.slice(0, 100), extra },
    );

  // Every pass runs under a trace, so each side's work is read from the same kind of run. With
  // GRID_TRACE set, the first round's self time by trace event is printed too.
  const top = (round) => (process.env.GRID_TRACE && round === 0 ? new Map() : null);
  const printTop = (label, map) => {
    if (!map) return;
    console.log(`${label}, main-thread self time by event over ${FRAMES} frames:`);
    for (const [k, v] of [...map].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`  ${v.toFixed(0)} ms ${k}`);
  };
  // Rounds alternate grid and plain markup, so a change of machine load falls on both alike.
  const cdp = process.env.GRID_PROFILE ? await context.newCDPSession(page) : null;
  const results = [];
  for (let round = 0; round < ROUNDS; round++) {
    if (cdp && round === 0) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    const gridTop = top(round);
    const scroll = await traced(browser, page, scrollGrid, gridTop);
    printTop('grid', gridTop);
    if (cdp && round === 0) {
      const { profile } = await cdp.send('Profiler.stop');
      const self = new Map();
      const dt = profile.timeDeltas;
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      profile.samples.forEach((id, i) => {
        const f = byId.get(id).callFrame;
        const k = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
        self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000);
      });
      for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${v.toFixed(0)} ms ${k}`);
    }
    const plainTop = top(round);
    const plain = await traced(browser, page, () => scrollPlain(0), plainTop);
    printTop('plain markup', plainTop);
    // The same rows the grid draws: the view and 12 rows beyond each side.
    const plainAll = await traced(browser, page, () => scrollPlain(12));
    results.push({ scroll, plain, plainAll });
  }
  // Drawn rows are reused in place, so the last in the document need not be the last shown.
  const lastRow = await page.evaluate(() => Math.max(...[...document.querySelectorAll('[role="grid"] [aria-rowindex]')].map((r) => Number(r.getAttribute('aria-rowindex')))));
  console.log(`grid: ${ROWS} rows × ${COLS} columns (${(answer.length / 1048576).toFixed(1)} MiB of JSON)`);
  console.log(`grid: Run pressed to first painted rows: ${firstPaint.total.toFixed(0)} ms, of which ${firstPaint.page.toFixed(0)} ms in the page from the answer's arrival (parse, render, paint); the rest is the stand-in's relay of the answer`);
  results.forEach(({ scroll, plain, plainAll }, round) => {
    const at = ROUNDS > 1 ? `round ${round + 1}: ` : '';
    const frames = (r) => `longest frame ${r.result.longest.toFixed(1)} ms, mean ${r.result.mean.toFixed(1)} ms; work a frame: ${perFrame(r.work, FRAMES)}`;
    console.log(`${at}plain markup, same box and rows, no framework: ${frames(plain)}`);
    console.log(`${at}plain markup drawing the grid's rows (12 beyond each side): ${frames(plainAll)}`);
    console.log(`${at}grid: scroll top to bottom in ${FRAMES} frames: ${frames(scroll)}; ${scroll.result.drawn} rows in the DOM, last row drawn ${lastRow}; ${scroll.result.tasks} script tasks over 50 ms (longest ${scroll.result.taskMax.toFixed(0)} ms)`);
  });
  const show = (xs) => `${median(xs).toFixed(2)} (rounds: ${xs.map((x) => x.toFixed(2)).join(', ')})`;
  const frameRatios = (key) => results.map((r) => r.scroll.result.mean / r[key].result.mean);
  const workRatios = (key) => results.map((r) => workTotal(r.scroll.work) / workTotal(r[key].work));
  console.log(`grid ÷ plain markup, median of ${ROUNDS} rounds: mean frame ${show(frameRatios('plain'))}, work a frame ${show(workRatios('plain'))}`);
  console.log(`grid ÷ plain markup drawing the grid's rows, median of ${ROUNDS} rounds: mean frame ${show(frameRatios('plainAll'))}, work a frame ${show(workRatios('plainAll'))}`);
} finally {
  await browser.close();
  await relay.stop();
  rmSync(work, { recursive: true, force: true });
}
