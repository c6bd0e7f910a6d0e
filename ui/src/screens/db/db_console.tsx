// The console tool of a database target: runs statements on the live database through one console
// session of the core, opened on the first run and closed when the console goes away.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import type { DbTarget, QueryResult } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { Button, Select, TextArea } from '../../widgets/controls';
import { addToHistory, historyLabel, isApplePlatform, isDestructive, isUnknownSession, quoteStatement, readHistory } from './console_logic';
import { ResultGrid } from './result_grid';

export function DbConsole({ target, visible, databases }: { target: DbTarget; visible: boolean; databases: string[] }) {
  const core = useCore();
  const { t } = useTranslation('dbAdmin');
  const [session, setSession] = useState<number | null>(null);
  const [database, setDatabase] = useState('');
  const [statement, setStatement] = useState('');
  const [result, setResult] = useState<QueryResult | null>(null);
  const [elapsed, setElapsed] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [history, setHistory] = useState(() => readHistory(target.id));
  const sessionRef = useRef<number | null>(null);
  const runningRef = useRef(false);
  const apple = isApplePlatform(navigator.platform);

  useEffect(
    () => () => {
      const sid = sessionRef.current;
      sessionRef.current = null;
      if (sid !== null) core.dbopsConsoleClose(sid).catch(() => {});
    },
    [core],
  );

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
    try {
      let sid = sessionRef.current;
      if (sid === null) {
        sid = await core.dbopsConsoleOpen(target.id);
        sessionRef.current = sid;
        setSession(sid);
      }
      const answer = await core.dbopsConsoleQuery(sid, sql, database === '' ? null : database);
      setElapsed(performance.now() - started);
      setResult(answer);
      setHistory((h) => addToHistory(target.id, h, sql));
    } catch (e) {
      setResult(null);
      setElapsed(null);
      if (isUnknownSession(errorText(e))) {
        sessionRef.current = null;
        setSession(null);
      }
      notify.error(e);
    } finally {
      runningRef.current = false;
      setRunning(false);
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
          {session === null ? t('console.connectionHint') : t('console.connectedSession', { id: session })}
        </span>
      </div>
      <p role="note" className="z-db-warning">
        ⚠ {t('console.liveWarning')}
      </p>
      <TextArea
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
        <Button variant="primary" disabled={running || statement.trim() === ''} onClick={() => void run()}>
          {running ? t('console.running') : t('console.run')}
        </Button>
        <span className="z-db-faint">{t('console.runShortcutHint')}</span>
        <kbd className="z-kbd">{apple ? '⌘ + Enter' : 'Ctrl + Enter'}</kbd>
      </div>
      {result && <ResultGrid result={result} visible={visible} elapsedMs={elapsed} emptyMessage={t('console.noOutput')} />}
    </div>
  );
}
