// The one page-wide listener of the core's terminal output and exit events. It hands each
// session's bytes to the tab that attached it and keeps what arrives before that (bounded, over
// the shared SessionRouter), so nothing is lost between `ssh_connect` answering and the tab
// attaching. Page thread only.
import { fromBase64 } from '../../core/base64';
import { SessionRouter } from '../../core/session_router';
import { listen } from '../../core/transport';
import type { SshExitPayload, SshOutputPayload } from '../../core/types';

export const PENDING_LIMIT = 524288;

export type OutputHandler = (bytes: Uint8Array) => void;
export type ExitHandler = (exit: SshExitPayload) => void;

type Channels = { output: Uint8Array; exit: SshExitPayload };

export class OutputRouter {
  private readonly sessions = new SessionRouter<Channels>({
    output: { kind: 'bounded', limit: PENDING_LIMIT, size: (b) => b.length },
    exit: { kind: 'last' },
  });
  private installed = false;

  constructor(private readonly listenFn: typeof listen = listen) {}

  install(): void {
    if (this.installed) return;
    this.installed = true;
    void this.listenFn('ssh-output', (p) => this.onOutput(p as SshOutputPayload));
    void this.listenFn('ssh-exit', (p) => this.onExit(p as SshExitPayload));
  }

  onOutput(p: SshOutputPayload): void {
    this.sessions.deliver('output', p.sessionId, fromBase64(p.data));
  }

  onExit(p: SshExitPayload): void {
    this.sessions.deliver('exit', p.sessionId, p);
  }

  attach(sessionId: number, onOutput: OutputHandler, onExit: ExitHandler): void {
    this.sessions.attach(sessionId, { output: onOutput, exit: onExit });
  }

  detach(sessionId: number): void {
    this.sessions.detach(sessionId);
  }

  /** Bytes kept for a session that no tab has attached yet (for tests and diagnostics). */
  pendingBytes(sessionId: number): number | undefined {
    return this.sessions.keptSize(sessionId, 'output');
  }

  hasPending(sessionId: number): boolean {
    return this.sessions.hasKept(sessionId);
  }
}

export const TerminalOutputRouter = new OutputRouter();
