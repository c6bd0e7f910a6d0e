// The security score panel of the monitor tab: the overall score with its week's trend, the six
// category bars, and every check grouped by category with ignore and stop-ignoring. Calls no
// command itself: the monitor tab carries out `onIgnore` and `onUnignore`.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { SecurityCheck, SecurityScore, SecurityScorePoint } from '../../core/types';
import { Button, TextInput } from '../../widgets/controls';
import { roleText, securityColor, securitySolid } from '../../widgets/format';
import { focusLost } from '../../widgets/overlay';
import { Sparkline } from './sparkline';

export const CATEGORY_ORDER = ['access', 'network', 'patching', 'hardening', 'monitoring', 'integrity'];
const STATUS_ORDER = ['fail', 'warn', 'unknown', 'pass'];

/** Position of a status inside its category; anything not listed (ignored) goes first. */
const statusRank = (s: string) => STATUS_ORDER.indexOf(s);

/** Checks grouped in category order, each group by status (stable), only non-empty groups. */
export function groupChecks(checks: SecurityCheck[]): { category: string; checks: SecurityCheck[] }[] {
  return CATEGORY_ORDER.map((category) => ({
    category,
    checks: checks.filter((c) => c.category === category).sort((a, b) => statusRank(a.status) - statusRank(b.status)),
  })).filter((g) => g.checks.length > 0);
}

export function dotColour(status: string): string {
  return status === 'pass' ? 'var(--ok-solid)' : status === 'warn' ? 'var(--warn-solid)' : status === 'fail' ? 'var(--danger-solid)' : 'var(--fg-faint)';
}

export interface SecurityPanelProps {
  score: SecurityScore | null;
  history: SecurityScorePoint[];
  onIgnore: (checkId: string, note: string) => void;
  onUnignore: (checkId: string) => void;
}

/** The action of a check in the panel: its Ignore or Stop ignoring. */
const actionOf = (panel: HTMLElement | null, checkId: string) =>
  panel?.querySelector(`[data-check-id="${CSS.escape(checkId)}"]`)?.querySelector<HTMLElement>('.z-sec-action button') ?? null;

/** After a check's editor closes or its action runs, the focus stays on the check's action, which
 *  the editor replaces and the new score redraws ("Ignore" becomes "Stop ignoring") and moves
 *  (its check sorts elsewhere): whenever it fell to the page meanwhile, it is given back. Any
 *  focus elsewhere ends this. */
function useActionFocus(panel: RefObject<HTMLElement | null>) {
  const held = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (held.current !== null && focusLost()) actionOf(panel.current, held.current)?.focus();
  });
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      if (held.current !== null && e.target !== actionOf(panel.current, held.current)) held.current = null;
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, [panel]);
  return (checkId: string) => {
    held.current = checkId;
  };
}

export function SecurityPanel({ score, history, onIgnore, onUnignore }: SecurityPanelProps) {
  const { t } = useTranslation('monitorView');
  const [editing, setEditing] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const panel = useRef<HTMLElement>(null);
  const holdFocus = useActionFocus(panel);
  const closeEditor = (id: string) => {
    holdFocus(id);
    setEditing(null);
  };
  const overall = score?.overallPct;
  const trend = history.map((p) => p.overallPct).filter((x): x is number => typeof x === 'number');
  const groups = groupChecks(score?.checks ?? []);

  const submit = (id: string) => {
    onIgnore(id, note.trim());
    closeEditor(id);
  };

  return (
    <section ref={panel} className="z-mon-box z-sec" data-testid="security-panel">
      <div className="z-sec-head">
        <div className="z-sec-overall">
          <div className="z-mon-label">{t('security.title')}</div>
          <div
            className="z-sec-pct"
            data-testid="security-pct"
            style={typeof overall === 'number' ? { color: roleText(securityColor(overall)) } : undefined}
          >
            {typeof overall === 'number' ? `${Math.round(overall)}%` : '—'}
          </div>
          {score && (
            <div className="z-mon-sub">
              {t('security.evaluated', { evaluated: score.evaluated, total: score.total })}
              {score.ignored > 0 && ` · ${t('security.ignoredCount', { count: score.ignored })}`}
            </div>
          )}
        </div>
        {trend.length >= 2 && (
          <div className="z-sec-trend">
            <div className="z-mon-label">{t('security.trend')}</div>
            <Sparkline values={trend} max={100} label={t('security.trend')} width={128} format={(x) => `${Math.round(x)}%`} />
          </div>
        )}
        <div className="z-sec-cats">
          {CATEGORY_ORDER.map((c) => {
            const pct = score?.categories.find((x) => x.category === c)?.pct;
            const known = typeof pct === 'number';
            return (
              <div key={c} className="z-sec-cat" data-testid="security-category">
                <div className="z-sec-cat-row">
                  <span className="z-sec-cat-name">{t(`security.categories.${c}`)}</span>
                  <span style={{ color: known ? roleText(securityColor(pct)) : 'var(--fg-faint)' }}>{known ? `${Math.round(pct)}%` : '—'}</span>
                </div>
                <div className="z-bar z-bar-thin">
                  {known && <div style={{ width: `${Math.min(100, Math.max(0, pct))}%`, background: securitySolid(pct) }} />}
                </div>
              </div>
            );
          })}
        </div>
      </div>
      {groups.length === 0 ? (
        <p className="z-mon-note">{t('security.noData')}</p>
      ) : (
        <div className="z-sec-groups">
          {groups.map((g) => (
            <div key={g.category} className="z-sec-group" data-testid="security-group">
              <h4 className="z-sec-group-title">{t(`security.categories.${g.category}`)}</h4>
              {g.checks.map((c) => (
                <div key={c.id} className="z-sec-check" data-testid="security-check" data-check-id={c.id} data-status={c.status}>
                  <div className="z-sec-check-row">
                    <span className="z-sec-dot" style={{ background: dotColour(c.status) }} />
                    <span className="z-sec-check-label">{t(`security.checks.${c.id}`, { defaultValue: c.id })}</span>
                    {c.status === 'ignored' && <span className="z-sec-ignored">{t('security.ignoredBadge')}</span>}
                    <span className="z-sec-action">
                      {editing === c.id ? null : c.status === 'ignored' ? (
                        <button type="button" className="z-sec-link" onClick={() => {
                          holdFocus(c.id);
                          onUnignore(c.id);
                        }}>
                          {t('security.unignore')}
                        </button>
                      ) : c.status === 'pass' || c.status === 'warn' || c.status === 'fail' ? (
                        <button
                          type="button"
                          className="z-sec-link z-sec-hover"
                          onClick={() => {
                            setEditing(c.id);
                            setNote('');
                          }}
                        >
                          {t('security.ignore')}
                        </button>
                      ) : null}
                    </span>
                  </div>
                  {c.status !== 'unknown' && c.detail && (
                    <div className="z-sec-detail" title={c.detail}>{c.detail}</div>
                  )}
                  {c.status === 'ignored' && c.ignoreNote && (
                    <div className="z-sec-note" title={c.ignoreNote}>{t('security.ignoreNoteLabel', { note: c.ignoreNote })}</div>
                  )}
                  {editing === c.id && (
                    <div className="z-sec-editor">
                      <TextInput
                        autoFocus
                        value={note}
                        placeholder={t('security.ignoreNotePlaceholder')}
                        aria-label={t('security.ignoreNotePlaceholder')}
                        onChange={(e) => setNote(e.target.value)}
                        onKeyDown={(e) => {
                          // Kept from the key's later events: the focus is on the check's action
                          // by then, which Enter would press (and open this editor again).
                          if (e.key === 'Enter') {
                            e.preventDefault();
                            submit(c.id);
                          }
                          else if (e.key === 'Escape') {
                            e.stopPropagation();
                            closeEditor(c.id);
                          }
                        }}
                      />
                      <Button size="sm" variant="primary" onClick={() => submit(c.id)}>{t('security.ignoreConfirm')}</Button>
                      <Button size="sm" onClick={() => closeEditor(c.id)}>{t('security.ignoreCancel')}</Button>
                    </div>
                  )}
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
