// The console tool of a database target: runs statements on the live database through one console
// session of the core, opened on the first run and closed when the console goes away. A session
// whose connection is gone is let go and shown so; the next run or Reconnect opens a new one, and
// the statement and the chosen database stay.
import { useEffect, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { isLostSession, isUnreachable } from '../../core/connection_loss';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import type { DbTarget, QueryResult } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { Button, Select, TextArea } from '../../widgets/controls';
import { addToHistory, historyLabel, isApplePlatform, isDestructive, isUnknownSession, quoteStatement, readHistory } from './console_logic';
import { ResultGrid } from './result_grid';

/** Why the console has no connection, with the core's text as the detail. */
interface Down {
  why: 'lost' | 'unreachable';
  detail: string;
}

export function DbConsole({ target, visible, databases }: { target: DbTarget; visible: boolean; databases: string[] }) {
  const core = useCore();
  const { t } = useTranslation('dbAdmin');
  const [session, setSession] = useState<number | null>(null);
  const [down, setDown] = useState<Down | null>(null);
  const [database, setDatabase] = useState('');
  const [statement, setStatement] = useState('');
  const [result, setResult] = useState<QueryResult | null>(null);
  const [elapsed, setElapsed] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [reconnecting, setReconnecting] = useState(false);
  const [history, setHistory] = useState(() => readHistory(target.id));
  const sessionRef = useRef<number | null>(null);
  const runningRef = useRef(false);
  const editorRef = useRef<HTMLTextAreaElement>(null);
  const apple = isApplePlatform(navigator.platform);

  useEffect(
    () => () => {
      const sid = sessionRef.current;
      sessionRef.current = null;
      if (sid !== null) core.dbopsConsoleClose(sid).catch(() => {});
    },
    [core],
  );

  const forget = () => {
    sessionRef.current = null;
    setSession(null);
  };

  /** Opens a session; its id, or null when it failed (a machine out of reach shown in the
   *  console, any other failure as a toast). */
  const open = async (): Promise<number | null> => {
    try {
      const sid = await core.dbopsConsoleOpen(target.id);
      sessionRef.current = sid;
      setSession(sid);
      setDown(null);
      return sid;
    } catch (e) {
      const text = errorText(e);
      if (isUnreachable(text)) setDown({ why: 'unreachable', detail: text });
      else notify.error(e);
      return null;
    }
  };

  const run = async () => {
    const sql = statement.trim();
    if (runningRef.current || sql === '') return;
    if (isDestructive(sql)) {
      const ok = await askConfirm({
        title: t('console.confirmRun.title'),
        message: t('console.confirmRun.message', { statement: quoteStatement(sql), target: target.name }),
        confirmLabel: t('console.confirmRun.confirmLabel'),
        danger: true,
      });
      if (!ok) return;
    }
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    const started = performance.now();
    const failed = () => {
      setResult(null);
      setElapsed(null);
    };
    try {
      const sid = sessionRef.current ?? (await open());
      if (sid === null) return failed();
      try {
        const answer = await core.dbopsConsoleQuery(sid, sql, database === '' ? null : database);
        setElapsed(performance.now() - started);
        setResult(answer);
        setHistory((h) => addToHistory(target.id, h, sql));
      } catch (e) {
        failed();
        const text = errorText(e);
        if (isUnknownSession(text)) {
          forget();
          notify.error(e);
        } else if (isLostSession(text)) {
          // The core lets go of the dead connection; the next run opens a new one.
          forget();
          core.dbopsConsoleClose(sid).catch(() => {});
          setDown({ why: 'lost', detail: text });
        } else {
          notify.error(e);
        }
      }
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  const reconnect = async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setReconnecting(true);
    try {
      // The button goes with the message: the keys go on in the editor.
      if ((await open()) !== null) editorRef.current?.focus();
    } finally {
      runningRef.current = false;
      setReconnecting(false);
    }
  };

  const placeholder = target.engine === 'redis' ? t('console.placeholder.redis')
    : target.engine === 'mongodb' ? t('console.placeholder.mongodb') : t('console.placeholder.sql');

  return (
    <div className="z-db-console" data-testid="db-console">
      <div className="z-db-toolbar">
        {databases.length > 0 && target.engine !== 'redis' && (
          <Select aria-label={t('console.defaultDatabase')} value={database} onChange={(e) => setDatabase(e.target.value)} className="z-db-select">
            <option value="">{t('console.defaultDatabase')}</option>
            {databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </Select>
        )}
        {history.length > 0 && (
          <Select
            aria-label={t('console.recentQueries')}
            value=""
            className="z-db-select"
            onChange={(e) => {
              const i = Number(e.target.value);
              if (e.target.value !== '' && history[i] !== undefined) setStatement(history[i]);
            }}
          >
            <option value="">{t('console.recentQueries')}</option>
            {history.map((h, i) => (
              <option key={i} value={i}>
                {historyLabel(h)}
              </option>
            ))}
          </Select>
        )}
        <span className="z-db-status" data-testid="console-status">
          {down !== null ? t('console.notConnected') : session === null ? t('console.connectionHint') : t('console.connectedSession', { id: session })}
        </span>
      </div>
      <p role="note" className="z-db-warning">
        ⚠ {t('console.liveWarning')}
      </p>
      {down !== null && (
        <div className="z-box z-box-error z-db-down" role="alert" data-testid="console-down">
          <div>{down.why === 'lost' ? t('console.lost', { target: target.name }) : t('console.unreachable', { target: target.name })}</div>
          <div className="z-db-down-detail">{down.detail}</div>
          <Button variant="primary" size="sm" icon={<RefreshCw size={13} />} disabled={running || reconnecting} onClick={() => void reconnect()}>
            {t('console.reconnect')}
          </Button>
        </div>
      )}
      <TextArea
        ref={editorRef}
        className="z-db-editor"
        rows={4}
        spellCheck={false}
        placeholder={placeholder}
        aria-keyshortcuts={apple ? 'Meta+Enter' : 'Control+Enter'}
        value={statement}
        onChange={(e) => setStatement(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void run();
          }
        }}
      />
      <div className="z-row">
        <Button variant="primary" disabled={running || reconnecting || statement.trim() === ''} onClick={() => void run()}>
          {running ? t('console.running') : t('console.run')}
        </Button>
        <span className="z-db-faint">{t('console.runShortcutHint')}</span>
        <kbd className="z-kbd">{apple ? '⌘ + Enter' : 'Ctrl + Enter'}</kbd>
      </div>
      {result && <ResultGrid result={result} visible={visible} elapsedMs={elapsed} emptyMessage={t('console.noOutput')} />}
    </div>
  );
}
