// The page-wide transfer queue: one worker per SFTP session takes that session's jobs one at a
// time in queueing order; every long operation of a session (transfers, edit-copy downloads,
// folder deletes) runs through `runSessionExclusive`, so one session never runs two at once.
// The queue also takes the progress events of the sessions it watches: they settle its folder
// verdicts and, once a frame (the latest wins), the figures the transfer bar draws. Not
// persisted; page thread only.
import { create } from 'zustand';
import { core, type CoreClient } from './client';
import { errorText } from './errors';
import { subscribe } from './events';
import { listen } from './transport';
import type { TransferFailure, TransferProgress, TreeProgress } from './types';

export type JobState = 'queued' | 'running' | 'done' | 'failed' | 'cancelled';

export interface TransferJob {
  id: number;
  sessionId: number;
  direction: 'upload' | 'download';
  name: string;
  isDir: boolean;
  sourcePath: string;
  /** Upload: the remote folder (or parent); download: the local file path (or local parent). */
  target: string;
  state: JobState;
  files: number;
  bytes: number;
  skippedSymlinks: number;
  /** FIFOs, sockets and devices a folder transfer left out. */
  skippedSpecial: number;
  failures: TransferFailure[];
  failureCount: number;
  queuedAt: number;
  finishedAt?: number;
  error?: string;
  /** Files the core counted for a running folder transfer (its progress events). */
  filesTotal?: number;
}

/** The latest progress of a session's running operation; null where none runs. */
export interface SessionProgress {
  file: TransferProgress | null;
  tree: TreeProgress | null;
}

export type JobInput = Pick<TransferJob, 'sessionId' | 'direction' | 'name' | 'isDir' | 'sourcePath' | 'target'> & {
  /** Refused before it starts: the job fails with this text and nothing is sent. */
  refused?: string;
};

export const CANCELLED_TEXT = 'Transfer cancelled';
export const isFinished = (j: TransferJob) => j.state === 'done' || j.state === 'failed' || j.state === 'cancelled';

export interface TransferQueueState {
  jobs: TransferJob[];
  idleTicks: Record<number, number>;
  /** Per watched session, drawn by the transfer bar. */
  progress: Record<number, SessionProgress>;
  enqueue: (items: JobInput[]) => void;
  cancelSession: (sessionId: number) => void;
  cancelJob: (id: number) => void;
  /** Takes the session's progress events until it is forgotten. */
  watchSession: (sessionId: number) => void;
  clearFinished: (sessionId: number) => void;
  forgetSession: (sessionId: number) => void;
  runSessionExclusive: <R>(sessionId: number, op: () => Promise<R>) => Promise<R>;
}

export interface TransferQueueDeps {
  client?: CoreClient;
  now?: () => number;
  listen?: typeof listen;
  /** Runs the callback before the next frame is drawn. */
  frame?: (draw: () => void) => void;
}

const nextFrame = (draw: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(draw);
  else setTimeout(draw, 16);
};

export function createTransferQueue({ client = core, now = Date.now, listen: listenFn = listen, frame = nextFrame }: TransferQueueDeps = {}) {
  let nextId = 1;
  const workers = new Set<number>();
  const cancelled = new Set<number>();
  const chains = new Map<number, Promise<unknown>>();
  const refusals = new Map<number, string>();
  const watched = new Set<number>();
  let unsubscribe: (() => Promise<void>) | null = null;
  // Progress waiting for the next frame, per session.
  const latest = new Map<number, Partial<SessionProgress>>();
  let framePending = false;

  return create<TransferQueueState>()((set, get) => {
    const patch = (id: number, fields: Partial<TransferJob>) =>
      set((s) => ({ jobs: s.jobs.map((j) => (j.id === id ? { ...j, ...fields } : j)) }));
    const runningJob = (sessionId: number, isDir: boolean) =>
      get().jobs.find((j) => j.sessionId === sessionId && j.state === 'running' && j.isDir === isDir);

    const draw = () => {
      framePending = false;
      if (latest.size === 0) return;
      const next = { ...get().progress };
      for (const [sid, p] of latest) next[sid] = { ...(next[sid] ?? { file: null, tree: null }), ...p };
      latest.clear();
      set({ progress: next });
    };
    const note = (sessionId: number, p: Partial<SessionProgress>) => {
      latest.set(sessionId, { ...latest.get(sessionId), ...p });
      if (framePending) return;
      framePending = true;
      frame(draw);
    };
    const clearProgress = (sessionId: number) => {
      latest.delete(sessionId);
      if (!(sessionId in get().progress)) return;
      set((s) => {
        const { [sessionId]: _, ...rest } = s.progress;
        return { progress: rest };
      });
    };

    // A burst from a folder of small files brings thousands of events a second: each one only
    // replaces the figures waiting for the frame. A file's last event gives a single job its bytes;
    // a folder's count is kept to tell the files it never started.
    const onFile = (p: TransferProgress) => {
      if (!watched.has(p.sessionId)) return;
      if (p.done) {
        const job = runningJob(p.sessionId, false);
        if (job) patch(job.id, { bytes: p.transferred });
      }
      note(p.sessionId, { file: p });
    };
    const onTree = (p: TreeProgress) => {
      if (!watched.has(p.sessionId)) return;
      const job = runningJob(p.sessionId, true);
      if (job && job.filesTotal !== p.filesTotal) patch(job.id, { filesTotal: p.filesTotal });
      note(p.sessionId, { tree: p.done ? null : p });
    };

    const runSessionExclusive = <R>(sessionId: number, op: () => Promise<R>): Promise<R> => {
      const prev = chains.get(sessionId) ?? Promise.resolve();
      const run = prev.then(async () => {
        // Cleared first, so a cancel meant for the previous operation never reaches this one.
        await client.sftpSetCancel(sessionId, false);
        return op();
      });
      const tail = run.catch(() => {});
      chains.set(sessionId, tail);
      void tail.then(() => {
        if (chains.get(sessionId) !== tail) return;
        chains.delete(sessionId);
        // An operation beside the queue (an edit copy's download) leaves no bar behind; the
        // queue's own worker clears it once it runs empty.
        if (!workers.has(sessionId)) clearProgress(sessionId);
      });
      return run;
    };

    const runJob = async (job: TransferJob) => {
      const refused = refusals.get(job.id);
      if (refused !== undefined) {
        refusals.delete(job.id);
        patch(job.id, { state: 'failed', error: refused, failureCount: 1, finishedAt: now() });
        return;
      }
      try {
        const summary = await runSessionExclusive(job.sessionId, async () => {
          patch(job.id, { state: 'running' });
          const { sessionId, sourcePath, target } = job;
          if (!job.isDir) {
            if (job.direction === 'upload') await client.sftpUpload(sessionId, sourcePath, target);
            else await client.sftpDownload(sessionId, sourcePath, target);
            return null;
          }
          return job.direction === 'upload'
            ? client.sftpUploadDir(sessionId, sourcePath, target)
            : client.sftpDownloadDir(sessionId, sourcePath, target);
        });
        if (!summary) {
          patch(job.id, { state: 'done', files: 1, finishedAt: now() });
          return;
        }
        // A transfer the core stopped after repeated failures leaves files it never started out
        // of its summary; they count as failed, so the job does not read as done.
        const total = get().jobs.find((j) => j.id === job.id)?.filesTotal ?? 0;
        const missing = summary.cancelled ? 0 : Math.max(0, total - summary.files - summary.failureCount);
        const failureCount = summary.failureCount + missing;
        patch(job.id, {
          state: summary.cancelled ? 'cancelled' : failureCount > 0 ? 'failed' : 'done',
          files: summary.files,
          bytes: summary.bytes,
          skippedSymlinks: summary.skippedSymlinks,
          skippedSpecial: summary.skippedSpecial ?? 0,
          failures: summary.failures,
          failureCount,
          finishedAt: now(),
        });
      } catch (e) {
        const text = errorText(e);
        if (text === CANCELLED_TEXT) patch(job.id, { state: 'cancelled', failureCount: 0, finishedAt: now() });
        else patch(job.id, { state: 'failed', error: text, failureCount: 1, finishedAt: now() });
      }
    };

    const work = async (sessionId: number) => {
      workers.add(sessionId);
      for (;;) {
        const job = get().jobs.find((j) => j.sessionId === sessionId && j.state === 'queued');
        if (!job) break;
        if (cancelled.has(sessionId)) {
          patch(job.id, { state: 'cancelled', finishedAt: now() });
          continue;
        }
        await runJob(job);
      }
      workers.delete(sessionId);
      cancelled.delete(sessionId);
      clearProgress(sessionId);
      set((s) => ({ idleTicks: { ...s.idleTicks, [sessionId]: (s.idleTicks[sessionId] ?? 0) + 1 } }));
    };

    return {
      jobs: [],
      idleTicks: {},
      progress: {},
      runSessionExclusive,

      enqueue: (items) => {
        if (items.length === 0) return;
        const at = now();
        const added = items.map(({ refused, ...i }): TransferJob => {
          const id = nextId++;
          if (refused !== undefined) refusals.set(id, refused);
          return { ...i, id, state: 'queued', files: 0, bytes: 0, skippedSymlinks: 0, skippedSpecial: 0, failures: [], failureCount: 0, queuedAt: at };
        });
        set((s) => ({ jobs: [...s.jobs, ...added] }));
        for (const sid of new Set(items.map((i) => i.sessionId))) {
          cancelled.delete(sid);
          if (!workers.has(sid)) void work(sid);
        }
      },

      cancelSession: (sessionId) => {
        cancelled.add(sessionId);
        const at = now();
        set((s) => ({
          jobs: s.jobs.map((j) => (j.sessionId === sessionId && j.state === 'queued' ? { ...j, state: 'cancelled', finishedAt: at } : j)),
        }));
        client.sftpSetCancel(sessionId, true).catch(() => {});
      },

      cancelJob: (id) => {
        const job = get().jobs.find((j) => j.id === id);
        if (!job || isFinished(job)) return;
        if (job.state === 'queued') patch(id, { state: 'cancelled', finishedAt: now() });
        else client.sftpSetCancel(job.sessionId, true).catch(() => {});
      },

      watchSession: (sessionId) => {
        watched.add(sessionId);
        unsubscribe ??= subscribe({ 'sftp-progress': onFile, 'sftp-tree-progress': onTree }, listenFn);
      },

      clearFinished: (sessionId) => set((s) => ({ jobs: s.jobs.filter((j) => j.sessionId !== sessionId || !isFinished(j)) })),
      forgetSession: (sessionId) => {
        watched.delete(sessionId);
        if (watched.size === 0 && unsubscribe) {
          void unsubscribe();
          unsubscribe = null;
        }
        clearProgress(sessionId);
        set((s) => ({ jobs: s.jobs.filter((j) => j.sessionId !== sessionId) }));
      },
    };
  });
}

export type TransferQueueStore = ReturnType<typeof createTransferQueue>;
export const useTransferQueue = createTransferQueue();
