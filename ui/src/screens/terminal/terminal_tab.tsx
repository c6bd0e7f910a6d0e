// One terminal workspace tab: an interactive SSH shell of one machine in a terminal widget. Owns
// its widget and the session id it connected; the credential choice and connect step are the
// shared useSessionConnect; output arrives through TerminalOutputRouter. Reconnect and host-key
// trust are the terminal's own.
// Every step after an await checks that the widget is still the one that started it.
import { useEffect, useRef, useState } from 'react';
import { Keyboard, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { useCoreEvent } from '../../core/events';
import { dismissHint, isHintDismissed } from '../../core/hints';
import { useSettings } from '../../core/settings';
import { matchShortcut } from '../../core/shortcuts';
import { currentTheme } from '../../core/theme';
import { notify } from '../../core/toasts';
import { shellOps } from '../../core/transport';
import type { HostKeyMismatchPayload, SshExitPayload } from '../../core/types';
import { Button } from '../../widgets/controls';
import { RichText } from '../../widgets/rich_text';
import { Tooltip } from '../../widgets/tooltip';
import { useReconnectRequest } from '../app/reconnect_request';
import { useSessionConnect } from '../session/session_connect';
import { ShortcutsDialog } from '../shortcuts/shortcuts_dialog';
import { TerminalOutputRouter } from './output_router';
import { binaryToBytes, isHostKeyError, TERMINAL_FONT, terminalThemes } from './terminal_themes';
import { WriteBatcher } from './write_batcher';
import './terminal.css';

const HINT = 'terminal-copy-paste';
const COPY_DELAY_MS = 150;
const encoder = new TextEncoder();

export function TerminalTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const core = useCore();
  const { t } = useTranslation('terminal');
  const { tabId, vmId } = tab;
  const hostRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const batcherRef = useRef<WriteBatcher | null>(null);
  const sessionRef = useRef<number | null>(null);
  const initialInputRef = useRef(tab.initialInput);
  const lastCopiedRef = useRef<string | null>(null);
  const [mismatch, setMismatch] = useState<HostKeyMismatchPayload | null>(null);
  const [hintDismissed, setHintDismissed] = useState(() => isHintDismissed(HINT));
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  // The copy and paste hint makes way for the output once the user types.
  const [typed, setTyped] = useState(false);
  const fontSize = useSettings((s) => s.terminalFontSize);
  const cursorBlink = useSettings((s) => s.cursorBlink);

  const update = (fields: Partial<WorkspaceTab>) => useApp.getState().updateTab(tabId, fields);
  /** Text for the widget, queued behind any output so the order on screen is the arrival order. */
  const say = (text: string) => batcherRef.current?.push(encoder.encode(text));

  const send = (bytes: Uint8Array) => {
    const sid = sessionRef.current;
    if (sid === null || bytes.length === 0) return;
    core.sshSendData(sid, bytes).catch(() => {});
  };

  const fitAndResize = () => {
    const term = termRef.current;
    if (!term || !fitRef.current) return;
    try {
      fitRef.current.fit();
    } catch {
      /* not laid out (hidden): the next trigger fits */
    }
    const sid = sessionRef.current;
    if (sid !== null) core.sshResize(sid, term.cols, term.rows).catch(() => {});
  };

  const copy = async (text: string): Promise<boolean> => {
    if (text === lastCopiedRef.current) return true;
    // Remembered before the write goes out, so a second copy of the same text right after the
    // first does not write it again.
    const previous = lastCopiedRef.current;
    lastCopiedRef.current = text;
    try {
      await shellOps.clipboardWriteText(text);
      return true;
    } catch (e) {
      if (lastCopiedRef.current === text) lastCopiedRef.current = previous;
      notify.error(t('clipboard.copyFailed', { error: errorText(e) }));
      return false;
    }
  };

  const paste = async () => {
    let text: string;
    try {
      text = await shellOps.clipboardReadText();
    } catch (e) {
      notify.error(t('clipboard.pasteFailed', { error: errorText(e) }));
      return;
    }
    if (text) send(encoder.encode(text));
  };

  const onExit = (sid: number, exit: SshExitPayload) => {
    say(`\r\n\x1b[33m${exit.message ?? ''}\x1b[0m\r\n`);
    update({ status: 'closed' });
    TerminalOutputRouter.detach(sid);
    if (sessionRef.current === sid) sessionRef.current = null;
  };

  const session = useSessionConnect({
    tabId,
    vmId,
    current: () => termRef.current,
    open: (cred) => {
      const term = termRef.current!;
      return core.sshConnect(vmId, cred.id, term.cols, term.rows);
    },
    discard: (sid) => {
      core.sshDisconnect(sid).catch(() => {});
      TerminalOutputRouter.detach(sid);
    },
    noCredentialError: t('status.noCredential'),
    onConnecting: (cred) => {
      // A reconnect while connected ends the earlier session first, so one tab drives one shell.
      const earlier = sessionRef.current;
      if (earlier !== null) {
        sessionRef.current = null;
        TerminalOutputRouter.detach(earlier);
        core.sshDisconnect(earlier).catch(() => {});
      }
      say(`\x1b[90m${t('status.connecting', { username: cred.username })}\x1b[0m\r\n`);
    },
    onConnected: async (sid) => {
      sessionRef.current = sid;
      // The core has stamped the machine's last connection; its sidebar row shows it now.
      const listed = Object.entries(useApp.getState().vmsByProject).find(([, vms]) => vms?.some((v) => v.id === vmId));
      if (listed) void useApp.getState().loadVms(Number(listed[0]));
      TerminalOutputRouter.attach(
        sid,
        (bytes) => batcherRef.current?.push(bytes),
        (exit) => onExit(sid, exit),
      );
      const input = initialInputRef.current;
      if (input) {
        initialInputRef.current = undefined;
        update({ initialInput: undefined });
        try {
          await core.sshSendData(sid, encoder.encode(input));
        } catch (e) {
          notify.error(t('initialCommandFailed', { command: input, error: errorText(e) }));
        }
      }
    },
    onFailed: (message) => say(`\x1b[31m${t('status.connectionFailed', { message })}\x1b[0m\r\n`),
    onNoCredential: () => say(`\x1b[31m${t('noCredentialBanner')}\x1b[0m\r\n`),
  });
  const picker = session.picker;

  const reconnect = () => {
    if (!termRef.current) return;
    say('\r\n');
    void session.retry();
  };

  const trustNewKey = async () => {
    setMismatch(null);
    try {
      await core.forgetHostKey(vmId);
    } catch (e) {
      update({ status: 'error', error: errorText(e) });
      return;
    }
    reconnect();
  };

  // The latest closures for the widget's callbacks, which are registered once.
  const live = useRef({ send, copy, paste, fitAndResize });
  live.current = { send, copy, paste, fitAndResize };

  useEffect(() => {
    const el = hostRef.current!;
    const s = useSettings.getState();
    const term = new Terminal({
      fontFamily: TERMINAL_FONT,
      fontSize: s.terminalFontSize,
      scrollback: s.terminalScrollback,
      cursorBlink: s.cursorBlink,
      theme: terminalThemes[currentTheme()],
    });
    // The rows seldom fill the host exactly; what is left below them shows this colour.
    const paint = (which: 'light' | 'dark') => el.style.setProperty('--z-term-bg', terminalThemes[which].background ?? null);
    paint(currentTheme());
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(el);
    termRef.current = term;
    fitRef.current = fit;
    batcherRef.current = new WriteBatcher((data, done) => term.write(data, done));
    try {
      fit.fit();
    } catch {
      /* hidden at mount */
    }

    term.onData((d) => {
      setTyped(true);
      live.current.send(encoder.encode(d));
    });
    term.onBinary((d) => live.current.send(binaryToBytes(d)));

    let copyTimer: ReturnType<typeof setTimeout> | null = null;
    term.onSelectionChange(() => {
      if (copyTimer) clearTimeout(copyTimer);
      copyTimer = setTimeout(() => {
        copyTimer = null;
        const sel = term.getSelection();
        if (sel) void live.current.copy(sel);
      }, COPY_DELAY_MS);
    });

    term.attachCustomKeyEventHandler((e) => {
      if (e.type !== 'keydown') return true;
      const action = matchShortcut(e, true);
      if (action === 'terminal-copy') {
        e.preventDefault();
        const sel = term.getSelection();
        if (sel) void live.current.copy(sel);
        return false;
      }
      if (action === 'terminal-paste') {
        e.preventDefault();
        void live.current.paste();
        return false;
      }
      return true;
    });

    const onContext = (e: MouseEvent) => {
      if (e.shiftKey) return;
      e.preventDefault();
      const sel = term.getSelection();
      if (!sel) void live.current.paste();
      else void live.current.copy(sel).then((done) => done && term.clearSelection());
    };
    el.addEventListener('contextmenu', onContext);

    const onTheme = (e: Event) => {
      const which: unknown = (e as CustomEvent).detail;
      if (which === 'light' || which === 'dark') {
        term.options.theme = terminalThemes[which];
        paint(which);
      }
    };
    window.addEventListener('zorva:theme-change', onTheme);

    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => live.current.fitAndResize()) : null;
    observer?.observe(el);
    document.fonts?.ready.then(() => {
      if (termRef.current === term) live.current.fitAndResize();
    });

    void session.choose();

    return () => {
      observer?.disconnect();
      el.removeEventListener('contextmenu', onContext);
      window.removeEventListener('zorva:theme-change', onTheme);
      if (copyTimer) clearTimeout(copyTimer);
      batcherRef.current?.dispose();
      batcherRef.current = null;
      termRef.current = null;
      fitRef.current = null;
      term.dispose();
      const sid = sessionRef.current;
      sessionRef.current = null;
      if (sid !== null) TerminalOutputRouter.detach(sid);
    };
    // Mounted once per tab; the callbacks above read the latest state through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    term.options.fontSize = fontSize;
    term.options.cursorBlink = cursorBlink;
    if (active) fitAndResize();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fontSize, cursorBlink]);

  useEffect(() => {
    if (!active) return;
    fitAndResize();
    termRef.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  useReconnectRequest(tab, reconnect);

  useCoreEvent('ssh-host-key-mismatch', (p) => {
    void useApp
      .getState()
      .loadAllVms()
      .then((all) => {
        const me = all.find((v) => v.id === vmId);
        if (me && me.host === p.host && me.port === p.port && termRef.current) setMismatch(p);
      });
  });

  const ended = (tab.status === 'error' || tab.status === 'closed') && picker === null;
  const keyPanel = ended && isHostKeyError(tab.error);
  const hint = !hintDismissed && !typed && tab.status === 'connected' && picker === null && !ended;

  return (
    <div className="z-term" data-testid="terminal-tab" data-status={tab.status}>
      <div ref={hostRef} className="z-term-host" />
      <Tooltip label={t('shortcutsButton')} side="left">
        <button type="button" className="z-term-keys" aria-label={t('shortcutsButton')} onClick={() => setShortcutsOpen(true)}>
          <Keyboard size={14} />
        </button>
      </Tooltip>
      {hint && (
        <div className="z-term-hint" data-testid="terminal-hint">
          <div className="z-term-hint-head">
            <strong>{t('hint.title')}</strong>
            <button
              type="button"
              aria-label={t('hint.dismiss')}
              onClick={() => {
                dismissHint(HINT);
                setHintDismissed(true);
              }}
            >
              <X size={12} />
            </button>
          </div>
          <p>
            <RichText text={t('hint.message')} />
          </p>
        </div>
      )}
      {session.pickerView}
      {ended && (
        <div className="z-term-bottom">
          {keyPanel && (
            <div className="z-term-keypanel" role="alert" data-testid="host-key-panel">
              <h3>{t('hostKeyMismatch.title')}</h3>
              <p>
                <RichText text={t('hostKeyMismatch.message')} />
              </p>
              <dl>
                <dt>{t('hostKeyMismatch.trusted')}</dt>
                <dd className="z-mono">{mismatch?.expected || t('hostKeyMismatch.unreadable')}</dd>
                <dt>{t('hostKeyMismatch.presented')}</dt>
                <dd className="z-mono">{mismatch?.presented || t('hostKeyMismatch.unknown')}</dd>
              </dl>
              <Button variant="danger" size="sm" onClick={() => void trustNewKey()}>
                {t('hostKeyMismatch.trustButton')}
              </Button>
            </div>
          )}
          <div className="z-term-overlay" data-testid="reconnect-overlay">
            <span>{tab.status === 'error' ? t('reconnectOverlay.connectionFailed') : t('reconnectOverlay.sessionEnded')}</span>
            <Button variant="primary" size="sm" onClick={reconnect}>
              {t('reconnectOverlay.button')}
            </Button>
          </div>
        </div>
      )}
      {shortcutsOpen && (
        <ShortcutsDialog
          onClose={() => setShortcutsOpen(false)}
          // Back to the terminal, not the button: the next key belongs to the shell.
          returnFocus={() => hostRef.current?.querySelector<HTMLElement>('.xterm-helper-textarea')}
        />
      )}
    </div>
  );
}
