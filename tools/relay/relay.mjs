// End-to-end harness (tests only, never part of the product): serves the built page on
// 127.0.0.1, starts the headless core with a data folder, and relays the page's calls and the
// core's events over a WebSocket (docs/bridge.md). Answers the shell operations itself from
// test-controlled state: queued dialog answers, an in-memory clipboard, a window-operation log and
// injected drops. The bridge takes only connections carrying this run's random token from the
// page's own origin.
//
//   const relay = await start({ dataDir, env });
//   await page.goto(relay.url);   ...   await relay.stop();
import { spawn } from 'node:child_process';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// `ws` is a development dependency of the page.
const { WebSocketServer } = createRequire(join(root, 'ui/package.json'))('ws');

const VERSION = '0.3.2';
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

function defaultCore() {
  if (process.env.ZORVA_HEADLESS_CORE) return process.env.ZORVA_HEADLESS_CORE;
  return resolve(root, process.env.BUILD_DIR ?? 'build', 'tools/zorva-headless-core');
}

function sameToken(given, token) {
  const a = Buffer.from(String(given ?? ''));
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

/**
 * Starts one harness run.
 * options: dataDir (required), env (the core's environment; ZORVA_DATA_DIR is set from dataDir),
 *          distDir (default ui/dist), corePath (default build/tools/zorva-headless-core).
 */
export async function start({ dataDir, env = process.env, distDir, corePath } = {}) {
  if (!dataDir) throw new Error('relay: dataDir is required');
  const dist = resolve(distDir ?? join(root, 'ui/dist'));
  const core = corePath ?? defaultCore();
  if (!existsSync(core)) throw new Error(`relay: the headless core is not built (${core})`);
  const token = randomBytes(24).toString('hex');

  // --- test-controlled shell state
  const dialogQueue = [];
  const dialogLog = [];
  const windowLog = [];
  const clipboard = { text: '' };
  const win = { maximized: false, width: 1280, height: 800, x: 0, y: 0 };

  // --- the headless core
  const child = spawn(core, [], {
    env: { ...env, ZORVA_DATA_DIR: dataDir },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let coreEnded = null;
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
  const pending = new Map(); // core id -> settle(envelope)
  let nextCoreId = 1;
  const sockets = new Set();

  const broadcast = (name, payload) => {
    const text = JSON.stringify({ event: name, payload });
    for (const ws of sockets) if (ws.readyState === ws.OPEN) ws.send(text);
  };

  createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof msg.event === 'string') return broadcast(msg.event, msg.payload ?? null);
    const settle = pending.get(msg.id);
    if (!settle) return;
    pending.delete(msg.id);
    settle(msg.ok ? { ok: true, value: msg.value ?? null } : { ok: false, error: String(msg.error) });
  });
  exited.then(({ code, signal }) => {
    coreEnded = `the headless core ended (${signal ?? `status ${code}`})`;
    for (const settle of pending.values()) settle({ ok: false, error: coreEnded });
    pending.clear();
  });

  const invoke = (cmd, args) =>
    new Promise((settle) => {
      if (coreEnded) return settle({ ok: false, error: coreEnded });
      const id = nextCoreId++;
      pending.set(id, settle);
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });

  const shellOp = (op, args) => {
    const ok = (value = null) => ({ ok: true, value });
    switch (op) {
      case 'app.version':
        return ok(VERSION);
      case 'dialog.open':
      case 'dialog.save': {
        dialogLog.push({ op, args });
        return ok(dialogQueue.length ? dialogQueue.shift() : null);
      }
      case 'clipboard.readText':
        return ok(clipboard.text);
      case 'clipboard.writeText':
        if (typeof args.text !== 'string') {
          return { ok: false, error: 'invalid arguments for `clipboard.writeText`: `text` must be a string' };
        }
        clipboard.text = args.text;
        return ok();
    }
    if (!op.startsWith('window.')) return { ok: false, error: `shell operation \`${op}\` is not available` };
    const answers = {
      'window.maximize': () => ((win.maximized = true), null),
      'window.setSize': () => ((win.width = args.width), (win.height = args.height), null),
      'window.setPosition': () => ((win.x = args.x), (win.y = args.y), null),
      'window.isMinimized': () => false,
      'window.isFullscreen': () => false,
      'window.isMaximized': () => win.maximized,
      'window.scaleFactor': () => 1,
      'window.innerSize': () => ({ width: win.width, height: win.height }),
      'window.outerPosition': () => ({ x: win.x, y: win.y }),
      'window.setTheme': () => null,
    };
    const answer = answers[op];
    if (!answer) return { ok: false, error: `shell operation \`${op}\` is not available` };
    windowLog.push({ op, args });
    return ok(answer());
  };

  // --- HTTP: the built page, read from disk per request (tests may rebuild it)
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
      const file = resolve(dist, `.${rel}`);
      // Nothing outside the built page is served.
      if (req.method !== 'GET' || !file.startsWith(dist + sep)) throw new Error('not served');
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  let origin = '';
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const allowed =
      url.pathname === '/bridge' &&
      sameToken(url.searchParams.get('token'), token) &&
      req.headers.origin === origin;
    if (!allowed) {
      socket.end('HTTP/1.1 403 Forbidden\r\nconnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on('close', () => sockets.delete(ws));
      ws.on('message', async (data) => {
        let call;
        try {
          call = JSON.parse(String(data));
        } catch {
          return;
        }
        const { id } = call;
        if (typeof id !== 'number') return;
        const args = call.args && typeof call.args === 'object' ? call.args : {};
        let envelope;
        if (call.kind === 'invoke' && typeof call.cmd === 'string') envelope = await invoke(call.cmd, args);
        else if (call.kind === 'shell' && typeof call.op === 'string') envelope = shellOp(call.op, args);
        else envelope = { ok: false, error: 'malformed bridge call' };
        if (ws.readyState === ws.OPEN) ws.send(JSON.stringify({ id, ...envelope }));
      });
    });
  });

  await new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', res);
  });
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;

  return {
    url: `${origin}/index.html?bridge=ws&token=${token}`,
    origin,
    token,
    port,
    /** The next open or save dialog answers this (a path, a list of paths, or null). */
    queueDialog(answer) {
      dialogQueue.push(answer);
    },
    dialogLog,
    clipboard,
    windowLog,
    /** Sends the drag events of a drop of local files, as the window would. */
    injectDrop(paths, position = { x: 100, y: 100 }) {
      broadcast('drag-enter', { paths, position });
      broadcast('drag-over', { paths, position });
      broadcast('drag-drop', { paths, position });
    },
    /** Sends one event to every connected page. */
    emit: broadcast,
    /** Calls a core command directly, bypassing the page. */
    invoke: async (cmd, args = {}) => {
      const env = await invoke(cmd, args);
      if (!env.ok) throw env.error;
      return env.value;
    },
    async stop() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      const closed = new Promise((res) => server.close(() => res()));
      server.closeAllConnections();
      await closed;
      if (!coreEnded) {
        child.stdin.end();
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}
