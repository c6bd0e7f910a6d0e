// The one way the page reaches the core and the shell (see docs/bridge.md).
// Two back-ends carry the same messages: WebKit's script message handler in the real window, and
// a WebSocket when the page is opened with ?bridge=ws (the end-to-end harness). Page thread only.

export type Envelope = { ok: true; value: unknown } | { ok: false; error: string };
export type Call =
  | { kind: 'invoke'; cmd: string; args: Record<string, unknown> }
  | { kind: 'shell'; op: string; args: Record<string, unknown> };
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** A back-end sends one call and settles with its envelope; events arrive through `deliver`. */
export interface Backend {
  send(call: Call): Promise<Envelope>;
}

const handlers = new Map<string, Set<EventHandler>>();

/** Hands one event to every handler registered for its name, in registration order. */
export function deliver(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error(`event handler for ${name} failed`, e);
    }
  }
}

type WebKitWindow = Window & {
  __zorvaEvent?: (name: string, payload: unknown) => void;
};

function parseEnvelope(raw: unknown): Envelope {
  const v = typeof raw === 'string' ? JSON.parse(raw) : raw;
  if (v && typeof v === 'object' && 'ok' in v) {
    if ((v as { ok: unknown }).ok === true) return { ok: true, value: (v as { value?: unknown }).value ?? null };
    const err = (v as { error?: unknown }).error;
    return { ok: false, error: typeof err === 'string' ? err : String(err) };
  }
  return { ok: false, error: 'malformed reply from the core' };
}

// The shell's handler is reachable only from a script of its own in the top frame (it marks the
// root element with data-zorva-bridge); the page posts each call to its own window with an id and
// the script posts the answer back the same way.
class WebKitBackend implements Backend {
  private nextId = 1;
  private readonly pending = new Map<number, (e: Envelope) => void>();

  constructor(private readonly win: WebKitWindow) {
    // The shell calls this with name and payload as arguments, one event at a time, in order.
    win.__zorvaEvent = (name, payload) => deliver(name, payload);
    win.addEventListener('message', (e: MessageEvent) => {
      const d = e.data as { zorvaReply?: unknown; text?: unknown } | null;
      if (e.source !== win || !d || typeof d.zorvaReply !== 'number') return;
      const settle = this.pending.get(d.zorvaReply);
      if (!settle) return;
      this.pending.delete(d.zorvaReply);
      settle(parseEnvelope(d.text));
    });
  }
  async send(call: Call): Promise<Envelope> {
    if (!this.win.document.documentElement.hasAttribute('data-zorva-bridge'))
      return { ok: false, error: 'the core bridge is not available' };
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.win.postMessage({ zorvaCall: id, text: JSON.stringify(call) }, '/');
    });
  }
}

class WebSocketBackend implements Backend {
  private nextId = 1;
  private readonly pending = new Map<number, (e: Envelope) => void>();
  private readonly open: Promise<WebSocket>;

  constructor(url: string) {
    this.open = new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve(ws);
      ws.onerror = () => reject(new Error('the core bridge is not available'));
      ws.onclose = () => {
        for (const settle of this.pending.values()) settle({ ok: false, error: 'the core bridge closed' });
        this.pending.clear();
      };
      ws.onmessage = (m) => this.receive(String(m.data));
    });
    // Calls report a failed connection themselves; nobody else waits on it.
    this.open.catch(() => {});
  }

  private receive(text: string): void {
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof msg.event === 'string') {
      deliver(msg.event, msg.payload ?? null);
      return;
    }
    const id = msg.id;
    if (typeof id !== 'number') return;
    const settle = this.pending.get(id);
    if (!settle) return;
    this.pending.delete(id);
    settle(parseEnvelope(msg));
  }

  async send(call: Call): Promise<Envelope> {
    let ws: WebSocket;
    try {
      ws = await this.open;
    } catch (e) {
      return { ok: false, error: (e as Error).message };
    }
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      ws.send(JSON.stringify({ id, ...call }));
    });
  }
}

let backend: Backend | null = null;

function chooseBackend(): Backend {
  const win = window as WebKitWindow;
  const params = new URLSearchParams(win.location.search);
  if (params.get('bridge') === 'ws') {
    const token = params.get('token') ?? '';
    const scheme = win.location.protocol === 'https:' ? 'wss' : 'ws';
    return new WebSocketBackend(`${scheme}://${win.location.host}/bridge?token=${encodeURIComponent(token)}`);
  }
  return new WebKitBackend(win);
}

function current(): Backend {
  if (!backend) backend = chooseBackend();
  return backend;
}

/** Replaces the back-end (tests use a recording fake). */
export function setBackend(b: Backend | null): void {
  backend = b;
}

async function call(c: Call): Promise<unknown> {
  const env = await current().send(c);
  if (env.ok) return env.value;
  // The page shows the core's failure text unchanged, so it rejects with exactly that string.
  throw env.error;
}

/** Runs a core command; rejects with the core's failure text (a string). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call({ kind: 'invoke', cmd, args }) as Promise<T>;
}

/** Runs a shell operation (dialogs, clipboard, window). */
export function shell<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return call({ kind: 'shell', op, args }) as Promise<T>;
}

/** Subscribes to a core or shell event; resolves with the function that ends the subscription. */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  current(); // make sure the event entry point is installed
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const own: EventHandler = (p) => handler(p);
  set.add(own);
  return () => {
    handlers.get(event)?.delete(own);
  };
}

/** Shell operations, named as in the bridge table. */
export const shellOps = {
  appVersion: () => shell<string>('app.version'),
  dialogOpen: (opts: {
    directory?: boolean;
    multiple?: boolean;
    filters?: { name: string; extensions: string[] }[];
  }) => shell<string | string[] | null>('dialog.open', opts),
  dialogSave: (opts: { defaultPath?: string; filters?: { name: string; extensions: string[] }[] }) =>
    shell<string | null>('dialog.save', opts),
  clipboardReadText: () => shell<string>('clipboard.readText'),
  clipboardWriteText: (text: string) => shell<null>('clipboard.writeText', { text }),
  windowMaximize: () => shell<null>('window.maximize'),
  windowSetSize: (width: number, height: number) => shell<null>('window.setSize', { width, height }),
  windowSetPosition: (x: number, y: number) => shell<null>('window.setPosition', { x, y }),
  windowIsMinimized: () => shell<boolean>('window.isMinimized'),
  windowIsFullscreen: () => shell<boolean>('window.isFullscreen'),
  windowIsMaximized: () => shell<boolean>('window.isMaximized'),
  windowScaleFactor: () => shell<number>('window.scaleFactor'),
  windowInnerSize: () => shell<{ width: number; height: number }>('window.innerSize'),
  windowOuterPosition: () => shell<{ x: number; y: number }>('window.outerPosition'),
  windowSetTheme: (theme: 'light' | 'dark') => shell<null>('window.setTheme', { theme }),
};
