import { afterEach, describe, expect, it, vi } from 'vitest';
import { toBase64 } from '../src/core/base64';
import { OutputRouter, PENDING_LIMIT } from '../src/screens/terminal/output_router';
import { WriteBatcher } from '../src/screens/terminal/write_batcher';
import { binaryToBytes, isHostKeyError } from '../src/screens/terminal/terminal_themes';

const chunk = (size: number, fill: number) => new Uint8Array(size).fill(fill);
const out = (sessionId: number, bytes: Uint8Array) => ({ sessionId, data: toBase64(bytes) });

function recorder() {
  const seen: string[] = [];
  return {
    seen,
    output: (b: Uint8Array) => seen.push(`out:${b.length}:${b[0]}`),
    exit: (e: { message: string }) => seen.push(`exit:${e.message}`),
  };
}

describe('terminal output router', () => {
  it('installs its two listeners once', () => {
    const listen = vi.fn(async (_event: string, _handler: (p: unknown) => void) => () => {});
    const r = new OutputRouter(listen);
    r.install();
    r.install();
    expect(listen.mock.calls.map((c) => c[0])).toEqual(['ssh-output', 'ssh-exit']);
  });

  it('replays output kept before attach in arrival order, then the exit; later output goes straight through', () => {
    const r = new OutputRouter();
    r.onOutput(out(7, chunk(3, 1)));
    r.onExit({ sessionId: 7, message: 'first' });
    r.onOutput(out(7, chunk(4, 2)));
    r.onExit({ sessionId: 7, message: 'session closed' });
    r.onOutput(out(8, chunk(5, 9)));
    const rec = recorder();
    r.attach(7, rec.output, rec.exit);
    expect(rec.seen).toEqual(['out:3:1', 'out:4:2', 'exit:session closed']);
    expect(r.hasPending(7)).toBe(false);
    r.onOutput(out(7, chunk(2, 3)));
    expect(rec.seen.at(-1)).toBe('out:2:3');
    expect(r.pendingBytes(8)).toBe(5);
  });

  it.each([
    // [chunk sizes in arrival order, sizes kept]
    ['600 KiB in 32 KiB chunks keeps the newest within the limit', Array(19).fill(32768), Array(16).fill(32768)],
    ['one chunk over the limit is kept alone', [1000, PENDING_LIMIT + 1], [PENDING_LIMIT + 1]],
    ['exactly the limit is kept whole', [PENDING_LIMIT / 2, PENDING_LIMIT / 2], [PENDING_LIMIT / 2, PENDING_LIMIT / 2]],
  ])('%s', (_, sizes, kept) => {
    const r = new OutputRouter();
    sizes.forEach((n, i) => r.onOutput(out(1, chunk(n, i % 256))));
    const got: number[] = [];
    const firstKept: number[] = [];
    r.attach(1, (b) => {
      got.push(b.length);
      firstKept.push(b[0]);
    }, () => {});
    expect(got).toEqual(kept);
    // The kept chunks are the newest ones.
    expect(firstKept.at(-1)).toBe((sizes.length - 1) % 256);
    expect(firstKept[0]).toBe((sizes.length - kept.length) % 256);
  });

  it('drops output and exits of a detached session without keeping anything', () => {
    const r = new OutputRouter();
    const rec = recorder();
    r.attach(3, rec.output, rec.exit);
    r.detach(3);
    r.onOutput(out(3, chunk(10, 1)));
    r.onExit({ sessionId: 3, message: 'gone' });
    expect(rec.seen).toEqual([]);
    expect(r.hasPending(3)).toBe(false);
    // Attaching again (a reconnect that got the same id) takes output once more.
    r.attach(3, rec.output, rec.exit);
    r.onOutput(out(3, chunk(1, 4)));
    expect(rec.seen).toEqual(['out:1:4']);
  });
});

describe('terminal write batching', () => {
  afterEach(() => vi.useRealTimers());

  it('joins chunks into one write and waits for the widget before the next', () => {
    vi.useFakeTimers();
    const writes: { data: Uint8Array; done: () => void }[] = [];
    const b = new WriteBatcher((data, done) => writes.push({ data, done }));
    b.push(Uint8Array.of(1, 2));
    b.push(Uint8Array.of(3));
    vi.advanceTimersByTime(20);
    expect(writes.map((w) => [...w.data])).toEqual([[1, 2, 3]]);
    b.push(Uint8Array.of(4));
    vi.advanceTimersByTime(20);
    expect(writes).toHaveLength(1); // the widget has not parsed the first batch yet
    writes[0].done();
    vi.advanceTimersByTime(20);
    expect(writes.map((w) => [...w.data])).toEqual([[1, 2, 3], [4]]);
  });

  it('keeps what waits bounded under a flood, dropping the oldest and keeping the newest', () => {
    vi.useFakeTimers();
    const writes: Uint8Array[] = [];
    const b = new WriteBatcher((data) => writes.push(data), 100, 60);
    b.push(chunk(10, 0));
    vi.advanceTimersByTime(20); // in flight and never acknowledged: everything else waits
    for (let i = 1; i <= 30; i++) b.push(chunk(10, i));
    expect(b.pendingBytes).toBe(100);
    expect(b.dropped).toBe(200);
    const big = chunk(500, 99);
    b.push(big);
    expect(b.pendingBytes).toBe(500);
    b.dispose();
    b.push(chunk(1, 1));
    expect(b.pendingBytes).toBe(0);
  });

  it('splits a long queue into batches no larger than the batch limit, whole chunks only', () => {
    vi.useFakeTimers();
    const sizes: number[] = [];
    const b = new WriteBatcher((data, done) => {
      sizes.push(data.length);
      done();
    }, 1000, 25);
    for (let i = 0; i < 6; i++) b.push(chunk(10, i));
    b.push(chunk(40, 7));
    vi.advanceTimersByTime(200);
    expect(sizes).toEqual([20, 20, 20, 40]);
  });
});

describe('terminal input and failure texts', () => {
  it('masks binary input to bytes', () => {
    expect([...binaryToBytes('\x00\x7f\xff\u0141')]).toEqual([0, 0x7f, 0xff, 0x41]);
  });
  it.each([
    ['host key mismatch for 10.0.0.5:22', true],
    ['Host key mismatch', false],
    ['authentication failed', false],
    [undefined, false],
  ])('%s → host-key panel %s', (text, want) => expect(isHostKeyError(text)).toBe(want));
});
