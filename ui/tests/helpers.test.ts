import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fromBase64, toBase64 } from '../src/core/base64';
import { isLostSession, isUnreachable } from '../src/core/connection_loss';
import { errorText } from '../src/core/errors';
import { loadVmsWithProjects, recentVms, search_score } from '../src/core/lists';
import { notify, ToastQueue, useToastQueue } from '../src/core/toasts';
import { subscribe } from '../src/core/events';
import type { Project, Vm } from '../src/core/types';

function nodeBase64(bytes: Uint8Array) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return Buffer.from(s, 'latin1').toString('base64');
}

describe('Base64', () => {
  it.each([
    ['empty', new Uint8Array(0)],
    ['70000 bytes (three slices)', Uint8Array.from({ length: 70000 }, (_, i) => (i * 7919) & 0xff)],
    ['every byte value', Uint8Array.from({ length: 256 }, (_, i) => i)],
  ])('%s round-trips and matches the standard encoding', (_, bytes) => {
    const text = toBase64(bytes);
    expect(text).toBe(nodeBase64(bytes));
    expect(fromBase64(text)).toEqual(bytes);
  });
});

describe('errorText', () => {
  it.each([
    ['text', 'unknown sftp session 4', 'unknown sftp session 4'],
    ['error', new Error('boom'), 'boom'],
    ['number', 42, '42'],
    ['null', null, 'null'],
  ])('%s', (_, v, want) => expect(errorText(v)).toBe(want));
});

describe('what a failure says about the connection', () => {
  it.each([
    ['I/O: ssh error: Socket error: disconnected', true],
    ['ssh error: the connection is closed', true],
    ['ssh error: Socket error: Connection reset by peer', true],
    ['connection failed: command ended without an exit status (connection lost)', true],
    ['unknown sftp session 4', true],
    ['Unknown Console Session 12', true],
    // A statement's own failure is its client's exit text: the connection is fine.
    ['connection failed: ERROR:  relation "no_such_table" does not exist', false],
    ['sftp error: the connection is closed', false],
    ['Permission denied: denied', false],
  ])('a step failing with "%s" lost its session: %s', (text, lost) => expect(isLostSession(text)).toBe(lost));

  it.each([
    ['connection failed: Connection refused', true],
    ['timed out after 15s connecting to 10.0.0.9:22', true],
    ['authentication failed for user `u`', false],
    ['vault is locked', false],
  ])('an open failing with "%s" could not reach the machine: %s', (text, unreachable) => expect(isUnreachable(text)).toBe(unreachable));
});

describe('search_score', () => {
  it.each([
    ['', ['anything'], 0],
    ['   ', [], 0],
    ['web 01', ['web-01', 'db-server'], 211],
    ['WEB', ['web-01'], 115],
    ['server', ['web-01', 'db-server'], 100 - 10 - 3],
    ['web zz', ['web-01', 'db-server'], null],
    ['x', ['', '', '', '', '', '', '', '', '', '', '', 'yyyyyx'], null],
    ['x', ['', '', '', '', '', '', '', '', '', '', '', 'x'], 5],
    ['a', ['bbbbbbbbbbbbbbbbbbbbbbbbbbbba'], 80],
  ])('%j over %j', (q, fields, want) => expect(search_score(q, fields)).toBe(want));
});

const vm = (id: number, at: string | null, project_id = 1): Vm => ({
  id, project_id, name: `vm${id}`, host: 'h', port: 22, protocol: 'ssh', tags: [], last_connected_at: at,
});

describe('machine lists', () => {
  it('recentVms leaves out never-connected machines and keeps the n newest', () => {
    const list = [vm(1, null), vm(2, '2026-01-02T00:00:00Z'), vm(3, ''), vm(4, '2026-03-01T00:00:00Z'), vm(5, '2026-02-01T00:00:00Z')];
    expect(recentVms(list, 2).map((v) => v.id)).toEqual([4, 5]);
    expect(recentVms(list, 10).map((v) => v.id)).toEqual([4, 5, 2]);
  });

  it('loadVmsWithProjects keeps project order and fails as a whole', async () => {
    const p = (id: number): Project => ({ id, name: `p${id}`, color: '#fff', created_at: '' });
    const slow = (ms: number, v: Vm[]) => new Promise<Vm[]>((r) => setTimeout(() => r(v), ms));
    const client = { listVms: (id: number) => (id === 1 ? slow(20, [vm(1, null, 1), vm(2, null, 1)]) : slow(1, [vm(3, null, 2)])) };
    const all = await loadVmsWithProjects([p(1), p(2)], client);
    expect(all.map((v) => [v.id, v.project.id])).toEqual([[1, 1], [2, 1], [3, 2]]);
    const failing = { listVms: (id: number) => (id === 2 ? Promise.reject('db locked') : slow(1, [])) };
    await expect(loadVmsWithProjects([p(1), p(2)], failing)).rejects.toBe('db locked');
  });
});

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useToastQueue.setState({ toasts: [] });
  });
  afterEach(() => vi.useRealTimers());

  it('gives consecutive ids, expires each on its own timer, and dismisses only its own toast', () => {
    const a = notify.success('saved');
    const b = notify.error(new Error('failed'));
    const c = notify.info('note');
    expect([b - a, c - b]).toEqual([1, 1]);
    expect(ToastQueue.toasts.map((t) => [t.kind, t.message])).toEqual([
      ['success', 'saved'], ['error', 'failed'], ['info', 'note'],
    ]);
    ToastQueue.dismiss(c);
    expect(ToastQueue.toasts.map((t) => t.id)).toEqual([a, b]);
    vi.advanceTimersByTime(3999);
    expect(ToastQueue.toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(ToastQueue.toasts.map((t) => t.id)).toEqual([b]);
    vi.advanceTimersByTime(3999);
    expect(ToastQueue.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(ToastQueue.toasts).toHaveLength(0);
  });
});

describe('subscribe', () => {
  it('ends a subscription that completes only after clean-up started', async () => {
    const ended: string[] = [];
    let finish!: () => void;
    const listenFn = (name: string) =>
      new Promise<() => void>((resolve) => {
        finish = () => resolve(() => ended.push(name));
      });
    const cleanup = subscribe({ 'monitor-event-count': () => {} }, listenFn as never);
    const done = cleanup();
    expect(ended).toEqual([]);
    finish();
    await done;
    expect(ended).toEqual(['monitor-event-count']);
  });
});
