import { beforeAll, describe, expect, it } from 'vitest';
import { CoreClient } from '../src/core/client';
import { createTransferQueue, type JobInput, type TransferJob } from '../src/core/transfer_queue';
import type { TransferProgress, TreeProgress } from '../src/core/types';
import { i18n, loadCatalogue } from '../src/i18n';
import { formatEta, jobStatusText, summariseTransfers } from '../src/screens/files/transfer_views';

type Tr = (k: string, o?: Record<string, unknown>) => string;
const tSftp = i18n.getFixedT('en', 'sftpView') as unknown as Tr;
const tPane = i18n.getFixedT('en', 'filePane') as unknown as Tr;

/** A client whose transfer answers the test settles by hand; every other command answers null. */
function fakeCore() {
  const calls: string[] = [];
  const pending: { cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  let failClear: string | null = null;
  const client = new CoreClient(<R>(cmd: string, args: Record<string, unknown>) => {
    calls.push(cmd === 'sftp_set_cancel' ? `cancel:${args.cancelled}` : `${cmd}:${String(args.localPath ?? args.remotePath ?? args.localDir ?? args.remoteDir ?? args.path ?? '')}`);
    if (cmd === 'sftp_set_cancel') return (failClear && !args.cancelled ? Promise.reject(failClear) : Promise.resolve(null)) as Promise<R>;
    return new Promise<R>((resolve, reject) => pending.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject }));
  });
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    client, calls, pending, settle,
    failClearing: (text: string | null) => (failClear = text),
    /** Waits for the n-th transfer command to be sent. */
    async sent(n: number) {
      for (let i = 0; i < 200 && pending.length < n; i++) await Promise.resolve();
      expect(pending.length).toBe(n);
      return pending[n - 1];
    },
  };
}

/** An event source the queue subscribes to, and frames drawn only when the test says so. */
function fakeEvents() {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const frames: (() => void)[] = [];
  return {
    listen: async (name: string, h: (p: unknown) => void) => {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(h);
      return () => handlers.get(name)!.delete(h);
    },
    deliver: (name: string, p: unknown) => handlers.get(name)?.forEach((h) => h(p)),
    listening: (name: string) => handlers.get(name)?.size ?? 0,
    frame: (draw: () => void) => frames.push(draw),
    drawFrames: () => frames.splice(0).forEach((d) => d()),
    framesPending: () => frames.length,
  };
}
const tree = (sessionId: number, filesTotal: number, filesDone = 0, done = false): TreeProgress => ({
  sessionId, direction: 'download', rootName: 'u', filesDone, filesTotal, bytesDone: filesDone, bytesTotal: filesTotal, currentFile: `f${filesDone}`,
  bytesPerSec: 0, etaSecs: null, done,
});
const fileStep = (sessionId: number, transferred: number, done = false): TransferProgress => ({
  sessionId, direction: 'download', fileName: 'a', transferred, total: 100, bytesPerSec: 0, etaSecs: null, done,
});

const up = (name: string, f: Partial<JobInput> = {}): JobInput => ({
  sessionId: 1, direction: 'upload', name, isDir: false, sourcePath: `/l/${name}`, target: '/r', ...f,
});
const states = (jobs: TransferJob[]) => jobs.map((j) => `${j.name}:${j.state}`);

describe('transfer queue', () => {
  it('runs three jobs in order; cancelling the queued second skips it and the third still runs', async () => {
    const f = fakeCore();
    const q = createTransferQueue({ client: f.client, now: () => 1000 });
    q.getState().enqueue([up('a'), up('b'), up('c')]);
    const first = await f.sent(1);
    expect(states(q.getState().jobs)).toEqual(['a:running', 'b:queued', 'c:queued']);
    q.getState().cancelJob(2);
    first.resolve(null);
    const third = await f.sent(2);
    expect(third.args.localPath).toBe('/l/c');
    third.resolve(null);
    await f.settle();
    expect(states(q.getState().jobs)).toEqual(['a:done', 'b:cancelled', 'c:done']);
    expect(q.getState().jobs[0]).toMatchObject({ files: 1, finishedAt: 1000 });
    expect(q.getState().idleTicks[1]).toBe(1);
    expect(f.calls).toEqual(['cancel:false', 'sftp_upload:/l/a', 'cancel:false', 'sftp_upload:/l/c']);
  });

  it('the session cancel ends the running job and the queued ones; a later enqueue runs normally', async () => {
    const f = fakeCore();
    const q = createTransferQueue({ client: f.client });
    q.getState().enqueue([up('a'), up('b'), up('c')]);
    const first = await f.sent(1);
    q.getState().cancelSession(1);
    expect(f.calls).toContain('cancel:true');
    first.reject('Transfer cancelled');
    await f.settle();
    expect(states(q.getState().jobs)).toEqual(['a:cancelled', 'b:cancelled', 'c:cancelled']);
    expect(q.getState().jobs[0].failureCount).toBe(0);
    q.getState().enqueue([up('d')]);
    (await f.sent(2)).resolve(null);
    await f.settle();
    expect(q.getState().jobs[3].state).toBe('done');
    expect(q.getState().idleTicks[1]).toBe(2);
  });

  it.each([
    ['Transfer cancelled', 'cancelled', 0, undefined],
    ['Transfer cancelled by peer', 'failed', 1, 'Transfer cancelled by peer'],
    ['No space left on device', 'failed', 1, 'No space left on device'],
  ])('a single file answered %j ends %s', async (text, state, failures, error) => {
    const f = fakeCore();
    const q = createTransferQueue({ client: f.client });
    q.getState().enqueue([up('a')]);
    (await f.sent(1)).reject(text);
    await f.settle();
    const j = q.getState().jobs[0];
    expect([j.state, j.failureCount, j.error]).toEqual([state, failures, error]);
  });

  it('ends a folder job from its summary; files never started count as failed', async () => {
    const f = fakeCore();
    const events = fakeEvents();
    const q = createTransferQueue({ client: f.client, listen: events.listen });
    q.getState().watchSession(1);
    const failures = [1, 2, 3].map((i) => ({ path: `/r/t/f${i}`, reason: 'denied' }));
    q.getState().enqueue([up('t', { isDir: true }), up('u', { isDir: true, direction: 'download', sourcePath: '/r/u', target: '/l' })]);
    (await f.sent(1)).resolve({ files: 7, bytes: 2048, skippedSymlinks: 1, skippedSpecial: 2, failures, failureCount: 3, cancelled: false });
    const second = await f.sent(2);
    expect(second.cmd).toBe('sftp_download_dir');
    events.deliver('sftp-tree-progress', tree(1, 10));
    second.resolve({ files: 6, bytes: 10, skippedSymlinks: 0, skippedSpecial: 0, failures: [], failureCount: 0, cancelled: false });
    await f.settle();
    const [t1, t2] = q.getState().jobs;
    expect(t1).toMatchObject({ state: 'failed', files: 7, failureCount: 3 });
    expect(jobStatusText(t1, tPane)).toBe('7 files · 2.0 KB · 1 symlink skipped · 2 special files skipped · 3 failed');
    expect(t2).toMatchObject({ state: 'failed', files: 6, failureCount: 4 });
  });

  it('takes the progress of watched sessions only, draws the latest once a frame and clears it when the session runs empty', async () => {
    const f = fakeCore();
    const events = fakeEvents();
    const q = createTransferQueue({ client: f.client, listen: events.listen, frame: events.frame });
    q.getState().enqueue([up('a', { direction: 'download', target: '/l/a' }), up('t', { isDir: true, direction: 'download', target: '/l' })]);
    await f.settle();
    expect(events.listening('sftp-progress')).toBe(0);
    q.getState().watchSession(1);
    await f.settle();
    const first = await f.sent(1);
    for (let i = 1; i <= 500; i++) events.deliver('sftp-progress', fileStep(1, i));
    events.deliver('sftp-progress', fileStep(2, 7));
    expect(events.framesPending()).toBe(1);
    events.drawFrames();
    expect(q.getState().progress).toEqual({ 1: { file: fileStep(1, 500), tree: null } });
    events.deliver('sftp-progress', fileStep(1, 100, true));
    first.resolve(null);
    const second = await f.sent(2);
    events.deliver('sftp-tree-progress', tree(1, 3, 1));
    events.drawFrames();
    expect(q.getState().progress[1].tree?.filesDone).toBe(1);
    events.deliver('sftp-tree-progress', tree(1, 3, 3, true));
    events.drawFrames();
    expect(q.getState().progress[1].tree).toBeNull();
    second.resolve({ files: 3, bytes: 3, skippedSymlinks: 0, failures: [], failureCount: 0, cancelled: false });
    await f.settle();
    expect(q.getState().jobs.map((j) => [j.state, j.bytes])).toEqual([['done', 100], ['done', 3]]);
    expect(q.getState().progress).toEqual({});
    q.getState().forgetSession(1);
    await f.settle();
    expect(events.listening('sftp-progress')).toBe(0);
  });

  it('fails a refused job without sending it, and keeps the chain going', async () => {
    const f = fakeCore();
    const q = createTransferQueue({ client: f.client });
    q.getState().enqueue([up('..', { direction: 'download', refused: 'bad name' }), up('ok')]);
    (await f.sent(1)).resolve(null);
    await f.settle();
    expect(q.getState().jobs.map((j) => [j.state, j.error])).toEqual([['failed', 'bad name'], ['done', undefined]]);
    expect(f.calls.filter((c) => c.startsWith('sftp_'))).toEqual(['sftp_upload:/l/ok']);
  });

  it('runs exclusive operations in call order; a failure, or a failed flag clearing, does not stop the chain', async () => {
    const f = fakeCore();
    const q = createTransferQueue({ client: f.client });
    const order: string[] = [];
    let release!: () => void;
    const a = q.getState().runSessionExclusive(1, () => new Promise<void>((r) => (release = () => (order.push('a'), r()))));
    const b = q.getState().runSessionExclusive(1, async () => {
      order.push('b');
      throw new Error('b failed');
    });
    const c = q.getState().runSessionExclusive(1, async () => order.push('c'));
    await f.settle();
    expect(order).toEqual([]);
    release();
    await a;
    await expect(b).rejects.toThrow('b failed');
    await c;
    expect(order).toEqual(['a', 'b', 'c']);
    f.failClearing('session gone');
    await expect(q.getState().runSessionExclusive(1, async () => order.push('d'))).rejects.toBe('session gone');
    expect(order).not.toContain('d');
    f.failClearing(null);
    await q.getState().runSessionExclusive(1, async () => order.push('e'));
    expect(order).toContain('e');
  });

  it('clears finished jobs and forgets a session', async () => {
    const f = fakeCore();
    const q = createTransferQueue({ client: f.client });
    q.getState().enqueue([up('a'), up('b', { sessionId: 2 })]);
    (await f.sent(2)).resolve(null);
    await f.settle();
    q.getState().clearFinished(2);
    expect(q.getState().jobs.map((j) => j.name)).toEqual(['a']);
    q.getState().forgetSession(1);
    expect(q.getState().jobs).toEqual([]);
  });
});

describe('transfer texts', () => {
  describe('time left in the chosen language', () => {
    beforeAll(async () => {
      for (const lang of ['ja', 'fr']) i18n.addResourceBundle(lang, 'sftpView', (await loadCatalogue(lang))!.sftpView, true, true);
    });
    const eta = (lang: string, s: number | null) => formatEta(s, i18n.getFixedT(lang, 'sftpView') as unknown as Tr);
    it.each([
      [0, '1s left', '残り1秒', 'il reste 1 s'],
      [18, '18s left', '残り18秒', 'il reste 18 s'],
      [59, '59s left', '残り59秒', 'il reste 59 s'],
      [90, '2m left', '残り2分', 'il reste 2 min'],
      [3599, '1h 0m left', '残り1時間0分', 'il reste 1 h 0 min'],
      [3720, '1h 2m left', '残り1時間2分', 'il reste 1 h 2 min'],
    ])('%s s', (s, en, ja, fr) => {
      expect([eta('en', s), eta('ja', s), eta('fr', s)]).toEqual([en, ja, fr]);
    });
    it('gives nothing for an unknown time', () => expect(eta('ja', null)).toBeNull());
  });

  const job = (f: Partial<TransferJob>): TransferJob => ({
    id: 1, sessionId: 1, direction: 'upload', name: 'a', isDir: false, sourcePath: '/l/a', target: '/r', state: 'done', files: 1, bytes: 0,
    skippedSymlinks: 0, skippedSpecial: 0, failures: [], failureCount: 0, queuedAt: 0, finishedAt: 1, ...f,
  });

  it('summarises moves, directions, links and cancellation', () => {
    expect(summariseTransfers([], tSftp)).toBeNull();
    expect(summariseTransfers([job({}), job({ files: 2 })], tSftp)).toEqual({ kind: 'success', message: '3 files uploaded' });
    expect(summariseTransfers([job({ isDir: true, files: 4, skippedSymlinks: 2, direction: 'download' }), job({})], tSftp)).toEqual({
      kind: 'success', message: '1 folder and 5 files transferred (2 symlinks skipped)',
    });
    expect(summariseTransfers([job({ isDir: true, files: 3, skippedSymlinks: 1, skippedSpecial: 1, direction: 'download' })], tSftp)).toEqual({
      kind: 'success', message: '1 folder and 3 files downloaded (1 symlink skipped, 1 special file skipped)',
    });
    expect(summariseTransfers([job({ isDir: true, files: 0, state: 'cancelled', direction: 'download' })], tSftp)).toEqual({
      kind: 'info', message: 'Cancelled — 1 folder downloaded',
    });
  });

  describe('where the words agree with what moved', () => {
    beforeAll(async () => {
      for (const lang of ['es', 'fr', 'pt']) i18n.addResourceBundle(lang, 'sftpView', (await loadCatalogue(lang))!.sftpView, true, true);
    });
    const say = (lang: string, jobs: TransferJob[]) => summariseTransfers(jobs, i18n.getFixedT(lang, 'sftpView') as unknown as Tr)?.message;
    it.each([
      ['fr', [job({ state: 'cancelled', files: 0, direction: 'download' })], 'Annulé — 0 fichier téléchargé'],
      ['fr', [job({})], '1 fichier envoyé'],
      ['fr', [job({ files: 2 })], '2 fichiers envoyés'],
      ['es', [job({ isDir: true, files: 0, state: 'cancelled', direction: 'download' })], 'Cancelado: 1 carpeta descargada'],
      ['es', [job({ isDir: true, files: 3, direction: 'download' })], '1 carpeta y 3 archivos descargados'],
      ['pt', [job({ isDir: true, files: 0 }), job({ isDir: true, files: 0 })], '2 pastas enviadas'],
      ['pt', [job({})], '1 arquivo enviado'],
      ['en', [job({ isDir: true, files: 0, direction: 'download' })], '1 folder downloaded'],
    ])('%s: %#', (lang, jobs, want) => expect(say(lang, jobs)).toBe(want));
  });

  it('lists 5 failure lines and the rest for 7 failures', () => {
    const failures = Array.from({ length: 6 }, (_, i) => ({ path: `/r/f${i}`, reason: 'denied' }));
    const out = summariseTransfers([job({ name: 'x', state: 'failed', files: 0, error: 'gone', failureCount: 1 }), job({ isDir: true, files: 3, failures, failureCount: 6, state: 'failed' })], tSftp);
    expect(out?.kind).toBe('error');
    expect(out?.message.split('\n')).toEqual([
      '1 folder and 3 files uploaded, 7 failed:', 'x: gone', '/r/f0: denied', '/r/f1: denied', '/r/f2: denied', '/r/f3: denied', '…and 2 more',
    ]);
  });
});
