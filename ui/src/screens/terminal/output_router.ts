// The one page-wide listener of the core's terminal output and exit events. It hands each
// session's bytes to the tab that attached it and keeps what arrives before that (bounded), so
// nothing is lost between `ssh_connect` answering and the tab attaching. Page thread only.
import { fromBase64 } from '../../core/base64';
import { listen } from '../../core/transport';
import type { SshExitPayload, SshOutputPayload } from '../../core/types';

export const PENDING_LIMIT = 524288;

export type OutputHandler = (bytes: Uint8Array) => void;
export type ExitHandler = (exit: SshExitPayload) => void;

interface Pending {
  chunks: Uint8Array[];
  bytes: number;
}

export class OutputRouter {
  private readonly output = new Map<number, OutputHandler>();
  private readonly exit = new Map<number, ExitHandler>();
  private readonly pendingOutput = new Map<number, Pending>();
  private readonly pendingExit = new Map<number, SshExitPayload>();
  private readonly detached = new Set<number>();
  private installed = false;

  constructor(private readonly listenFn: typeof listen = listen) {}

  install(): void {
    if (this.installed) return;
    this.installed = true;
    void this.listenFn('ssh-output', (p) => this.onOutput(p as SshOutputPayload));
    void this.listenFn('ssh-exit', (p) => this.onExit(p as SshExitPayload));
  }

  onOutput(p: SshOutputPayload): void {
    if (this.detached.has(p.sessionId)) return;
    const bytes = fromBase64(p.data);
    const handler = this.output.get(p.sessionId);
    if (handler) {
      handler(bytes);
      return;
    }
    let entry = this.pendingOutput.get(p.sessionId);
    if (!entry) this.pendingOutput.set(p.sessionId, (entry = { chunks: [], bytes: 0 }));
    entry.chunks.push(bytes);
    entry.bytes += bytes.length;
    // Oldest first out; the newest chunk stays even when it alone is over the limit.
    while (entry.bytes > PENDING_LIMIT && entry.chunks.length > 1) entry.bytes -= entry.chunks.shift()!.length;
  }

  onExit(p: SshExitPayload): void {
    if (this.detached.has(p.sessionId)) return;
    const handler = this.exit.get(p.sessionId);
    if (handler) handler(p);
    else this.pendingExit.set(p.sessionId, p);
  }

  attach(sessionId: number, onOutput: OutputHandler, onExit: ExitHandler): void {
    this.detached.delete(sessionId);
    this.output.set(sessionId, onOutput);
    this.exit.set(sessionId, onExit);
    const kept = this.pendingOutput.get(sessionId);
    this.pendingOutput.delete(sessionId);
    if (kept) for (const chunk of kept.chunks) onOutput(chunk);
    const end = this.pendingExit.get(sessionId);
    if (end) {
      this.pendingExit.delete(sessionId);
      onExit(end);
    }
  }

  detach(sessionId: number): void {
    this.output.delete(sessionId);
    this.exit.delete(sessionId);
    this.pendingOutput.delete(sessionId);
    this.pendingExit.delete(sessionId);
    this.detached.add(sessionId);
  }

  /** Bytes kept for a session that no tab has attached yet (for tests and diagnostics). */
  pendingBytes(sessionId: number): number | undefined {
    return this.pendingOutput.get(sessionId)?.bytes;
  }

  hasPending(sessionId: number): boolean {
    return this.pendingOutput.has(sessionId) || this.pendingExit.has(sessionId);
  }
}

export const TerminalOutputRouter = new OutputRouter();
