// Hands a session's events to the screen that attached that session, and keeps what arrives
// before it attached: a session id is known only when its open command answers, and its first
// events may come sooner. Each channel keeps either every event up to a size limit (oldest out
// first, the newest always kept) or only the last one; on attach the kept events are replayed
// channel by channel in the order the channels were declared, each channel in arrival order.
// After detach a session's events are dropped until it is attached again. Page thread only.

export type Keep<P> = { kind: 'last' } | { kind: 'bounded'; limit: number; size: (p: P) => number };

export type Handlers<C> = { [K in keyof C]: (payload: C[K]) => void };

interface Kept<P> {
  items: P[];
  size: number;
}

export class SessionRouter<C extends Record<string, unknown>> {
  private readonly handlers = new Map<number, Handlers<C>>();
  private readonly kept = new Map<number, Map<keyof C, Kept<unknown>>>();
  private readonly detached = new Set<number>();

  constructor(private readonly channels: { [K in keyof C]: Keep<C[K]> }) {}

  deliver<K extends keyof C>(channel: K, sessionId: number, payload: C[K]): void {
    if (this.detached.has(sessionId)) return;
    const h = this.handlers.get(sessionId);
    if (h) {
      h[channel](payload);
      return;
    }
    let perSession = this.kept.get(sessionId);
    if (!perSession) this.kept.set(sessionId, (perSession = new Map()));
    const keep = this.channels[channel];
    if (keep.kind === 'last') {
      perSession.set(channel, { items: [payload], size: 1 });
      return;
    }
    let entry = perSession.get(channel) as Kept<C[K]> | undefined;
    if (!entry) perSession.set(channel, (entry = { items: [], size: 0 }));
    entry.items.push(payload);
    entry.size += keep.size(payload);
    while (entry.size > keep.limit && entry.items.length > 1) entry.size -= keep.size(entry.items.shift()!);
  }

  attach(sessionId: number, handlers: Handlers<C>): void {
    this.detached.delete(sessionId);
    this.handlers.set(sessionId, handlers);
    const perSession = this.kept.get(sessionId);
    this.kept.delete(sessionId);
    if (!perSession) return;
    for (const channel of Object.keys(this.channels) as (keyof C)[]) {
      const entry = perSession.get(channel);
      if (entry) for (const p of entry.items) handlers[channel](p as C[keyof C]);
    }
  }

  detach(sessionId: number): void {
    this.handlers.delete(sessionId);
    this.kept.delete(sessionId);
    this.detached.add(sessionId);
  }

  /** The kept size of one channel of a session not attached yet (for tests and diagnostics). */
  keptSize(sessionId: number, channel: keyof C): number | undefined {
    return this.kept.get(sessionId)?.get(channel)?.size;
  }

  hasKept(sessionId: number): boolean {
    return this.kept.has(sessionId);
  }
}
