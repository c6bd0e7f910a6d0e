// Feeds a terminal widget its output in batches: chunks arriving within one short interval are
// joined into one write, and the next write starts only once the widget has parsed the previous
// one. What waits meanwhile is bounded (oldest dropped first, newest always kept), so a flood
// neither freezes the page nor grows memory without bound. Page thread only.

export const BATCH_MAX = 1 << 20;
export const QUEUE_LIMIT = 8 << 20;
const DELAY_MS = 8;

export type WriteFn = (data: Uint8Array, done: () => void) => void;

export class WriteBatcher {
  private queue: Uint8Array[] = [];
  private queued = 0;
  private inFlight = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;
  /** Bytes dropped because the widget could not keep up. */
  dropped = 0;

  constructor(
    private readonly write: WriteFn,
    private readonly limit = QUEUE_LIMIT,
    private readonly batchMax = BATCH_MAX,
  ) {}

  push(bytes: Uint8Array): void {
    if (this.disposed || bytes.length === 0) return;
    this.queue.push(bytes);
    this.queued += bytes.length;
    while (this.queued > this.limit && this.queue.length > 1) {
      const old = this.queue.shift()!;
      this.queued -= old.length;
      this.dropped += old.length;
    }
    this.schedule();
  }

  get pendingBytes(): number {
    return this.queued;
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.queue = [];
    this.queued = 0;
  }

  private schedule(): void {
    if (this.inFlight || this.timer || this.queue.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, DELAY_MS);
  }

  private flush(): void {
    if (this.disposed || this.inFlight || this.queue.length === 0) return;
    let size = 0;
    let n = 0;
    // One chunk at least, then as many whole chunks as fit into one batch.
    while (n < this.queue.length && (n === 0 || size + this.queue[n].length <= this.batchMax)) size += this.queue[n++].length;
    const parts = this.queue.splice(0, n);
    this.queued -= size;
    let data: Uint8Array;
    if (parts.length === 1) data = parts[0];
    else {
      data = new Uint8Array(size);
      let at = 0;
      for (const p of parts) {
        data.set(p, at);
        at += p.length;
      }
    }
    this.inFlight = true;
    this.write(data, () => {
      this.inFlight = false;
      this.schedule();
    });
  }
}
