// End-to-end: the page served by the relay harness loads in Chromium, its transport reaches the
// real headless core over the WebSocket bridge, and `ping` answers "pong". The bridge refuses
// connections without this run's token or from another origin.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, FLAGS, relayPath, uiDir } from './support.mjs';

describe('page bridge through the harness', () => {
  let relay;
  let context;
  let page;
  let dataDir;
  let profile;

  before(async () => {
    const { start } = await import(relayPath);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-ping-data-'));
    profile = mkdtempSync(join(tmpdir(), 'zorva-e2e-ping-profile-'));
    relay = await start({ dataDir, env: { ...process.env } });
    // A fresh profile folder per run; Playwright passes it as --user-data-dir.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
    });
    page = await context.newPage();
  });

  after(async () => {
    await context?.close();
    await relay?.stop();
    for (const dir of [dataDir, profile]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('loads the page, whose own first call is answered by the core', async () => {
    const answers = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => answers.push(JSON.parse(String(payload)))),
    );
    await page.goto(relay.url);
    assert.equal(await page.title(), 'Zorva Manager');
    // The page asks for the vault status first; a fresh store has no vault yet.
    await page.waitForFunction(() => document.querySelector('#root')?.childElementCount > 0);
    await waitFor(() => answers.some((a) => a.ok === true && a.value === 'uninitialized'));
    assert.ok(existsSync(join(dataDir, 'zorva.db')), 'the core created its store in the data folder');
  });

  it('answers ping with "pong" over the page bridge', async () => {
    const answer = await page.evaluate(
      ({ url }) =>
        new Promise((resolve, reject) => {
          const ws = new WebSocket(url);
          ws.onerror = () => reject(new Error('bridge refused the connection'));
          ws.onopen = () => ws.send(JSON.stringify({ id: 1, kind: 'invoke', cmd: 'ping', args: {} }));
          ws.onmessage = (m) => {
            const msg = JSON.parse(m.data);
            if (msg.id === 1) resolve(msg);
          };
        }),
      { url: bridgeUrl(relay, relay.token) },
    );
    assert.deepEqual(answer, { id: 1, ok: true, value: 'pong' });
  });

  it('answers shell operations from the test-controlled state and relays drops', async () => {
    relay.queueDialog('/tmp/backups');
    const calls = [
      { kind: 'shell', op: 'app.version' },
      { kind: 'shell', op: 'dialog.open', args: { directory: true } },
      { kind: 'shell', op: 'dialog.save', args: { defaultPath: 'query-result.csv' } },
      { kind: 'shell', op: 'clipboard.writeText', args: { text: 'ssh admin@web-01' } },
      { kind: 'shell', op: 'clipboard.readText' },
      { kind: 'shell', op: 'window.setSize', args: { width: 1000, height: 700 } },
      { kind: 'shell', op: 'window.innerSize' },
      { kind: 'shell', op: 'window.close' },
    ];
    const pending = page.evaluate(
      ({ url, calls }) =>
        new Promise((resolve, reject) => {
          const ws = new WebSocket(url);
          const answers = [];
          const events = [];
          ws.onerror = () => reject(new Error('bridge refused the connection'));
          ws.onopen = () => calls.forEach((c, i) => ws.send(JSON.stringify({ id: i + 1, ...c })));
          ws.onmessage = (m) => {
            const msg = JSON.parse(m.data);
            if (msg.event) events.push(msg);
            else answers[msg.id - 1] = msg;
            if (events.some((e) => e.event === 'drag-drop')) resolve({ answers, events });
            else if (answers.filter(Boolean).length === calls.length) {
              window.__readyForDrop = true;
            }
          };
        }),
      { url: bridgeUrl(relay, relay.token), calls },
    );
    await page.waitForFunction(() => window.__readyForDrop === true);
    relay.injectDrop(['/tmp/a.sql']);
    const { answers, events } = await pending;
    assert.deepEqual(
      answers.map(({ ok, value, error }) => (ok ? value : `error: ${error}`)),
      [
        '0.3.2',
        '/tmp/backups',
        null, // the queue is empty again: cancelled
        null,
        'ssh admin@web-01',
        null,
        { width: 1000, height: 700 },
        'error: shell operation `window.close` is not available',
      ],
    );
    assert.equal(relay.clipboard.text, 'ssh admin@web-01');
    assert.deepEqual(relay.dialogLog.map((d) => d.op), ['dialog.open', 'dialog.save']);
    assert.ok(relay.windowLog.some((w) => w.op === 'window.setSize' && w.args.width === 1000));
    assert.deepEqual(
      events.map((e) => e.event),
      ['drag-enter', 'drag-over', 'drag-drop'],
    );
    assert.deepEqual(events[2].payload.paths, ['/tmp/a.sql']);
  });

  it('refuses the bridge without the token or from another origin', async () => {
    const { default: WebSocket } = await import(join(uiDir, 'node_modules/ws/index.js'));
    const attempt = (url, origin) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url, { origin });
        ws.on('open', () => (ws.close(), resolve('open')));
        ws.on('error', () => resolve('refused'));
      });
    assert.equal(await attempt(bridgeUrl(relay, 'wrong'), relay.origin), 'refused');
    assert.equal(await attempt(bridgeUrl(relay, relay.token), 'http://evil.example'), 'refused');
    assert.equal(await attempt(bridgeUrl(relay, relay.token), relay.origin), 'open');
  });

  it('serves nothing outside the built page', async () => {
    const { get } = await import('node:http');
    const status = (path) =>
      new Promise((resolve, reject) =>
        get({ host: '127.0.0.1', port: relay.port, path }, (res) => {
          res.resume();
          resolve(res.statusCode);
        }).on('error', reject),
      );
    assert.equal(await status('/index.html'), 200);
    assert.equal(await status('/%2e%2e/package.json'), 404);
    assert.equal(await status('/..%2f..%2fpackage.json'), 404);
    assert.equal(await status('/%E0%A4%A'), 404); // malformed escape: refused, relay still up
    assert.equal(await status('/index.html'), 200);
  });
});

function bridgeUrl(relay, token) {
  return `ws://127.0.0.1:${relay.port}/bridge?token=${encodeURIComponent(token)}`;
}

async function waitFor(check, ms = 60000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}
