import { afterEach, describe, expect, it } from 'vitest';
import { deliver, invoke, listen, setBackend, shell, type Call } from '../src/core/transport';

afterEach(() => setBackend(null));

describe('transport', () => {
  it('sends invoke and shell calls and settles with the envelope', async () => {
    const sent: Call[] = [];
    setBackend({
      async send(c) {
        sent.push(c);
        if (c.kind === 'invoke' && c.cmd === 'bad') return { ok: false, error: 'Command bad not found' };
        return { ok: true, value: c.kind === 'invoke' ? 'pong' : null };
      },
    });
    await expect(invoke('ping')).resolves.toBe('pong');
    await expect(invoke('bad', { a: 1 })).rejects.toBe('Command bad not found');
    await expect(shell('clipboard.writeText', { text: 'x' })).resolves.toBeNull();
    expect(sent).toEqual([
      { kind: 'invoke', cmd: 'ping', args: {} },
      { kind: 'invoke', cmd: 'bad', args: { a: 1 } },
      { kind: 'shell', op: 'clipboard.writeText', args: { text: 'x' } },
    ]);
  });

  it('routes events to their listeners until unlisten', async () => {
    setBackend({ send: async () => ({ ok: true, value: null }) });
    const got: unknown[] = [];
    const un = await listen('ssh-output', (p) => got.push(p));
    deliver('ssh-output', { a: 1 });
    deliver('other', { b: 2 });
    un();
    deliver('ssh-output', { a: 3 });
    expect(got).toEqual([{ a: 1 }]);
  });
});
