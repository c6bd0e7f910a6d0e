// The monitor workspace tab of one machine: turning monitoring on and off, polling on demand, the
// live figures with their short history, disks with fill forecasts, the security panel, processes,
// logins, events and installed software. Everything comes from the core's monitoring commands and
// events; a hidden tab stays mounted and keeps following the events of its machine.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { useCoreEvent } from '../../core/events';
import { pushedFigures, storedFigures, type SampleFigures } from '../../core/samples';
import type {
  Credential, DiskForecast, LoginSummary, MonitorConfig, PackageInfo, ProcessInfo, SecurityScore,
  SecurityScorePoint, VmEvent,
} from '../../core/types';
import { Button, keepWidth, Select, TextInput } from '../../widgets/controls';
import { localDate, localDateTime, localTime, roleText, securityColor, usageColor } from '../../widgets/format';
import { CutText } from '../../widgets/cut_text';
import { Tooltip } from '../../widgets/tooltip';
import {
  ALL_CATEGORIES, appendCapped, categoryCounts, categoryLabel, filterPackages, forecastLabel, formatKb, formatRate,
  formatUptime, groupPackages, HISTORY_CAP, keptLists, memoryPct, networkSum, NO_LISTS, packageWindow, PKG_ROW, prependEvent,
  SCORE_HISTORY_CAP, scorePoint, type ShownLists,
} from './monitor_logic';
import { SecurityPanel } from './security_panel';
import { Sparkline } from './sparkline';
import './monitor.css';

export const HISTORY_HOURS = 6;
export const SCORE_HISTORY_HOURS = 168;
const INTERVALS: [number, string][] = [[30, 'interval30s'], [60, 'interval1m'], [300, 'interval5m'], [900, 'interval15m']];

const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

export function MonitorTab({ tab }: { tab: WorkspaceTab; active: boolean }) {
  const core = useCore();
  const { t } = useTranslation('monitorView');
  const { vmId } = tab;
  const [config, setConfig] = useState<MonitorConfig | null>(null);
  const [creds, setCreds] = useState<Credential[]>([]);
  const [history, setHistory] = useState<SampleFigures[]>([]);
  const [figures, setFigures] = useState<SampleFigures | null>(null);
  // The processes and packages last shown: a stored sample carries none, and a light poll's
  // none either, so each list stays until a sample brings it anew.
  const [lists, setLists] = useState<ShownLists>(NO_LISTS);
  const [events, setEvents] = useState<VmEvent[]>([]);
  const [logins, setLogins] = useState<LoginSummary | null>(null);
  const [forecast, setForecast] = useState<DiskForecast[]>([]);
  const [score, setScore] = useState<SecurityScore | null>(null);
  const [scoreHistory, setScoreHistory] = useState<SecurityScorePoint[]>([]);
  const [probe, setProbe] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [credId, setCredId] = useState<number | null>(null);
  const [interval, setIntervalSecs] = useState(60);
  const alive = useRef(true);
  // Counts pushed scores, so that a load does not put an older score over a fresher one.
  const securitySamples = useRef(0);

  const load = async () => {
    const seen = securitySamples.current;
    try {
      const [cfg, cl, hist, latest, evs, lg, fc, sc, sh] = await Promise.all([
        core.monitorConfig(vmId),
        core.listCredentials(vmId),
        core.monitorHistory(vmId, HISTORY_HOURS),
        core.monitorLatest(vmId),
        core.monitorEvents(50, false),
        core.monitorLogins(vmId),
        core.monitorDiskForecast(vmId),
        core.monitorSecurityScore(vmId),
        core.monitorSecurityHistory(vmId, SCORE_HISTORY_HOURS),
      ]);
      if (!alive.current) return;
      setLogins(lg);
      setForecast(fc ?? []);
      if (securitySamples.current === seen) {
        setScore(sc ?? null);
        setScoreHistory(sh ?? []);
      }
      setConfig(cfg);
      setCreds(cl);
      setHistory((hist ?? []).map(storedFigures));
      setEvents((evs ?? []).filter((e) => e.vmId === vmId));
      if (cfg?.credentialId != null) setCredId(cfg.credentialId);
      else if (cl.length > 0) setCredId(cl[0].id);
      if (cfg) setIntervalSecs(cfg.intervalSecs);
      if (latest) setFigures(storedFigures(latest));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
    // Loads once per machine; later loads follow start and stop.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vmId]);

  useCoreEvent('monitor-sample', (p) => {
    const s = p?.snapshot;
    if (!s || s.vmId !== vmId) return;
    const f = pushedFigures(s);
    setFigures(f);
    setLists((shown) => keptLists(shown, s));
    setHistory((h) => appendCapped(h, f, HISTORY_CAP));
    core.monitorLogins(vmId).then(
      (lg) => alive.current && setLogins(lg),
      () => {},
    );
  });
  useCoreEvent('monitor-event', (ev) => {
    if (ev && ev.vmId === vmId) setEvents((list) => prependEvent(list, ev));
  });
  useCoreEvent('security-sample', (s) => {
    if (!s || s.vmId !== vmId) return;
    securitySamples.current++;
    setScore(s);
    setScoreHistory((h) => appendCapped(h, scorePoint(s), SCORE_HISTORY_CAP));
  });

  const act = async (step: () => Promise<void>) => {
    setWorking(true);
    setError(null);
    try {
      await step();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setWorking(false);
    }
  };
  // Start and stop are one button whose text changes, so the focus stays on it across the switch
  // (Button takes it back after the work, which disables it).
  const setEnabled = (enabled: boolean) =>
    act(async () => {
      await core.monitorSetEnabled(vmId, enabled, credId, interval);
      await load();
    });
  const checkNow = () =>
    act(async () => {
      const snap = await core.monitorPollNow(vmId);
      if (!alive.current) return;
      setFigures(pushedFigures(snap));
      setLists((shown) => keptLists(shown, snap));
    });
  const showProbe = async () => {
    try {
      const text = await core.monitorProbeCommand();
      if (alive.current) setProbe(text);
    } catch (e) {
      useApp.getState().setError(errorText(e));
    }
  };
  const securityStep = async (step: () => Promise<unknown>) => {
    try {
      await step();
      const s = await core.monitorSecurityScore(vmId);
      if (alive.current) setScore(s ?? null);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  const enabled = !!config?.enabled;
  const overall = score?.overallPct;

  return (
    // Focusable by the page alone: the focus waits here, where the arrows scroll, while the tab
    // has no enabled action.
    <div className="z-mon" data-testid="monitor-tab" data-vm-id={vmId} tabIndex={-1}>
      <header className="z-mon-header">
        <div className="z-mon-title">
          <h2><CutText text={tab.vmName} /></h2>
          <div className="z-mon-sub">
            {tab.vmHost}:{tab.vmPort}
            {figures && ` · ${t('header.lastPoll', { time: localTime(figures.at) })}`}
          </div>
        </div>
        {/* The buttons stand at the right end with the badges under them, and each is as wide
            as the wider of its texts: starting or stopping moves nothing under the pointer. */}
        <div className="z-mon-actions">
          <div className="z-mon-buttons">
            {/* A check logs in with the monitoring credential, which only "Start monitoring" sets:
                before that it could only fail, so it waits with the reason. */}
            {config?.credentialId ? (
              <Button size="sm" className="z-keep-width" {...keepWidth(working ? t('header.working') : t('header.checkNow'), working ? t('header.checkNow') : t('header.working'))}
                disabled={working} onClick={() => void checkNow()}>
                {working ? t('header.working') : t('header.checkNow')}
              </Button>
            ) : (
              <Tooltip label={t('header.checkNowNeedsMonitoring')} side="bottom">
                <Button size="sm" className="z-keep-width" {...keepWidth(t('header.checkNow'), t('header.working'))} disabled data-testid="check-now">
                  {t('header.checkNow')}
                </Button>
              </Tooltip>
            )}
            {enabled ? (
              <Button size="sm" className="z-keep-width" {...keepWidth(t('header.stopMonitoring'), t('header.startMonitoring'))} disabled={working}
                onClick={() => void setEnabled(false)}>
                {t('header.stopMonitoring')}
              </Button>
            ) : (
              <Button size="sm" variant="primary" className="z-keep-width" {...keepWidth(t('header.startMonitoring'), t('header.stopMonitoring'))}
                disabled={working || credId === null} onClick={() => void setEnabled(true)}>
                {t('header.startMonitoring')}
              </Button>
            )}
          </div>
          <div className="z-mon-badges">
            {score && known(overall) && (
              <Tooltip label={t('security.evaluated', { evaluated: score.evaluated, total: score.total })}>
                <span className="z-mon-badge" style={{ color: roleText(securityColor(overall)) }} data-testid="monitor-security-badge">
                  {t('security.badge', { pct: Math.round(overall) })}
                </span>
              </Tooltip>
            )}
            <span
              className={enabled ? 'z-mon-status z-mon-status-on z-keep-width' : 'z-mon-status z-keep-width'}
              {...(enabled
                ? keepWidth(t('header.statusPolling', { seconds: config!.intervalSecs }), t('header.statusNotMonitored'))
                : keepWidth(t('header.statusNotMonitored'), t('header.statusPolling', { seconds: interval })))}
              data-testid="monitor-status"
            >
              {enabled ? t('header.statusPolling', { seconds: config!.intervalSecs }) : t('header.statusNotMonitored')}
            </span>
          </div>
        </div>
      </header>

      {error && (
        <div className="z-box z-box-error" role="alert">
          {error}
        </div>
      )}

      {!enabled && (
        <section className="z-mon-box z-mon-setup" data-testid="monitor-setup">
          <h3 className="z-mon-box-title">{t('setup.title')}</h3>
          <p className="z-mon-sub">{t('setup.description')}</p>
          {creds.length === 0 ? (
            <p className="z-mon-note">{t('setup.noCredentials')}</p>
          ) : (
            <div className="z-mon-setup-row">
              <label className="z-mon-field">
                <span>{t('setup.loginAs')}</span>
                <Select value={credId ?? ''} onChange={(e) => setCredId(Number(e.target.value))}>
                  {creds.map((c) => (
                    <option key={c.id} value={c.id}>{c.username}</option>
                  ))}
                </Select>
              </label>
              <label className="z-mon-field">
                <span>{t('setup.every')}</span>
                <Select value={interval} onChange={(e) => setIntervalSecs(Number(e.target.value))} data-testid="monitor-interval">
                  {INTERVALS.map(([secs, key]) => (
                    <option key={secs} value={secs}>{t(`setup.${key}`)}</option>
                  ))}
                </Select>
              </label>
              <button type="button" className="z-sec-link" onClick={() => void showProbe()}>
                {t('setup.whatDoesItRun')}
              </button>
            </div>
          )}
        </section>
      )}

      {probe !== null && (
        <section className="z-mon-box">
          <div className="z-mon-box-head">
            <h3 className="z-mon-box-title">{t('probe.title')}</h3>
            <Button size="sm" variant="ghost" onClick={() => setProbe(null)}>{t('probe.hide')}</Button>
          </div>
          <pre className="z-mon-probe">{probe}</pre>
        </section>
      )}

      <FigureCards figures={figures} history={history} />
      <Disks figures={figures} forecast={forecast} />
      <SecurityPanel
        score={score}
        history={scoreHistory}
        onIgnore={(id, note) => void securityStep(() => core.monitorSecurityIgnore(vmId, id, note))}
        onUnignore={(id) => void securityStep(() => core.monitorSecurityUnignore(vmId, id))}
      />
      <div className="z-mon-quad">
        <Processes title={t('processes.topCpu')} list={lists.procs} />
        <Processes title={t('processes.topRam')} list={lists.procsMem} />
        <Logins summary={logins} />
        <Events events={events} />
      </div>
      <Software packages={lists.packages} />
    </div>
  );
}

function Card({ label, value, role, sub, spark }: {
  label: string; value: string; role?: string | null; sub?: string | null; spark: React.ReactNode;
}) {
  return (
    <div className="z-mon-box z-mon-card" data-testid="monitor-card">
      <div className="z-mon-label">{label}</div>
      <div className="z-mon-value" style={role ? { color: role } : undefined}>{value}</div>
      <div className="z-mon-sub">{sub ?? '\u00a0'}</div>
      <div className="z-mon-spark">{spark}</div>
    </div>
  );
}

function FigureCards({ figures: s, history }: { figures: SampleFigures | null; history: SampleFigures[] }) {
  const { t } = useTranslation('monitorView');
  const mem = memoryPct(s?.memUsedKb, s?.memTotalKb);
  const pctText = (v: number | null | undefined) => (known(v) ? `${Math.round(v)}%` : '—');
  const swapTotal = s?.swapTotalKb;
  return (
    <div className="z-mon-cards">
      <Card
        label={t('metrics.cpu')}
        value={pctText(s?.cpuPct)}
        role={known(s?.cpuPct) ? roleText(usageColor(s.cpuPct)) : null}
        sub={known(s?.load1) ? t('metrics.load', { value: s.load1.toFixed(2) }) : null}
        spark={<Sparkline values={history.map((p) => p.cpuPct)} max={100} label={t('metrics.cpu')} format={(x) => `${Math.round(x)}%`} />}
      />
      <Card
        label={t('metrics.memory')}
        value={pctText(mem)}
        role={known(mem) ? roleText(usageColor(mem)) : null}
        sub={known(s?.memUsedKb) && known(s?.memTotalKb) ? t('metrics.memoryUsage', { used: formatKb(s.memUsedKb), total: formatKb(s.memTotalKb) }) : null}
        spark={<Sparkline values={history.map((p) => memoryPct(p.memUsedKb, p.memTotalKb))} max={100} label={t('metrics.memory')} format={(x) => `${Math.round(x)}%`} />}
      />
      <Card
        label={t('metrics.network')}
        value={known(s?.netRxBps) && known(s?.netTxBps) ? t('metrics.download', { value: formatRate(s.netRxBps) }) : '—'}
        sub={known(s?.netTxBps) ? t('metrics.upload', { value: formatRate(s.netTxBps) }) : null}
        spark={<Sparkline values={history.map(networkSum)} label={t('metrics.network')} format={formatRate} />}
      />
      <Card
        label={t('metrics.uptime')}
        value={known(s?.uptimeSecs) ? formatUptime(s.uptimeSecs) : '—'}
        sub={
          s === null ? null
            : known(swapTotal) && swapTotal !== 0
              ? t('metrics.swap', { used: formatKb(s.swapUsedKb ?? 0), total: formatKb(swapTotal) })
              : t('metrics.noSwap')
        }
        spark={null}
      />
    </div>
  );
}

function Disks({ figures, forecast }: { figures: SampleFigures | null; forecast: DiskForecast[] }) {
  const { t } = useTranslation('monitorView');
  const disks = figures?.disks ?? [];
  return (
    <section className="z-mon-box" data-testid="monitor-disks">
      <h3 className="z-mon-box-title">{t('disks.title')}</h3>
      {disks.length === 0 ? (
        <p className="z-mon-note">{t('disks.noData')}</p>
      ) : (
        disks.map((d) => {
          const f = forecast.find((x) => x.mount === d.mount);
          const label = f && known(f.daysUntilFull) ? forecastLabel(f.daysUntilFull) : null;
          const pct = known(d.pct) ? d.pct : 0;
          return (
            <div key={d.mount} className="z-mon-disk" data-testid="monitor-disk">
              <div className="z-mon-disk-row">
                <span className="z-mon-mount">{d.mount}</span>
                {label && (
                  <Tooltip label={t('disks.fullInTooltip')}>
                    <span className="z-mon-forecast" data-testid="disk-forecast" style={{ color: label.warn ? 'var(--warn)' : 'var(--fg-subtle)' }}>
                      {t('disks.fullIn', { count: label.count, value: label.value })}
                    </span>
                  </Tooltip>
                )}
                <span className="z-mon-spacer" />
                <span style={{ color: roleText(usageColor(pct)) }}>
                  {t('disks.usage', { pct: Math.round(pct), free: formatKb(Math.max(0, (d.totalKb ?? 0) - (d.usedKb ?? 0))) })}
                </span>
              </div>
              <div className="z-bar" role="presentation">
                <div style={{ width: `${Math.min(100, Math.max(0, pct))}%`, background: `var(--${usageColor(pct)}-solid)` }} />
              </div>
            </div>
          );
        })
      )}
    </section>
  );
}

const oneDecimal = (v: number | null | undefined) => (known(v) ? v.toFixed(1) : '—');

function Processes({ title, list }: { title: string; list: ProcessInfo[] }) {
  const { t } = useTranslation('monitorView');
  return (
    <section className="z-mon-box">
      <h3 className="z-mon-box-title">{title}</h3>
      {list.length === 0 ? (
        <p className="z-mon-note">{t('processes.noData')}</p>
      ) : (
        <ul className="z-mon-list">
          {list.map((p, i) => (
            <li key={i} className="z-mon-proc">
              <span className="z-mon-cmd" title={p.command}>{p.command}</span>
              <span>{t('processes.cpuSuffix', { value: oneDecimal(p.cpuPct) })}</span>
              <span>{t('processes.memSuffix', { value: oneDecimal(p.memPct) })}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Logins({ summary }: { summary: LoginSummary | null }) {
  const { t } = useTranslation('monitorView');
  const failed = summary?.totalFailed ?? 0;
  const sources = summary?.failedByIp ?? [];
  const accepted = summary?.accepted ?? [];
  const banned = summary?.banned ?? [];
  return (
    <section className="z-mon-box" data-testid="monitor-logins">
      <div className="z-mon-box-head">
        <h3 className="z-mon-box-title">{t('auth.title')}</h3>
        {failed > 0 && (
          <span className="z-mon-warn">{t('auth.failedSummary', { failed, count: sources.length })}</span>
        )}
      </div>
      {!summary || (accepted.length === 0 && failed === 0) ? (
        <p className="z-mon-note">{t('auth.noLog')}</p>
      ) : (
        <>
          <h4 className="z-mon-label">{t('auth.recentLogins')}</h4>
          <ul className="z-mon-list z-mon-scroll-128">
            {accepted.slice(0, 8).map((l, i) => (
              <li key={i} className="z-mon-login">
                <span className={l.user === 'root' ? 'z-mon-root' : undefined}>{l.user}</span>
                <span className="z-mon-faint">{t('auth.from', { ip: l.ip })}</span>
                <span className="z-mon-spacer" />
                <span className="z-mon-faint">{l.method} · {l.at}</span>
              </li>
            ))}
          </ul>
          <h4 className="z-mon-label">{t('auth.failedBySource')}</h4>
          <ul className="z-mon-list z-mon-scroll-96">
            {sources.slice(0, 6).map(([ip, n]) => (
              <li key={ip} className="z-mon-login">
                <span>{ip}</span>
                {banned.includes(ip) && <span className="z-sec-ignored">{t('auth.banned')}</span>}
                <span className="z-mon-spacer" />
                <span>{n}</span>
              </li>
            ))}
          </ul>
          {banned.length > 0 && <p className="z-mon-sub">{t('auth.fail2banBlocking', { count: banned.length })}</p>}
        </>
      )}
    </section>
  );
}

function Events({ events }: { events: VmEvent[] }) {
  const { t } = useTranslation('monitorView');
  const colour = (s: string) => (s === 'critical' ? 'var(--danger)' : s === 'warning' ? 'var(--warn)' : 'var(--fg-subtle)');
  return (
    <section className="z-mon-box" data-testid="monitor-events">
      <h3 className="z-mon-box-title">{t('events.title')}</h3>
      {events.length === 0 ? (
        <p className="z-mon-note">{t('events.empty')}</p>
      ) : (
        <ul className="z-mon-list z-mon-scroll-256">
          {events.map((e) => (
            <li key={e.id} className="z-mon-event">
              <div>
                <span className="z-mon-sev" style={{ color: colour(e.severity) }}>{e.severity.toUpperCase()}</span> {e.title}
              </div>
              {e.detail && <pre className="z-mon-detail">{e.detail}</pre>}
              <div className="z-mon-faint">{localDateTime(e.ts)}</div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** Rows of the package list that are not drawn, as one empty row of their height. */
function Gap({ rows }: { rows: number }) {
  return (
    <tr className="z-mon-gap" aria-hidden="true">
      <td colSpan={3} style={{ height: rows * PKG_ROW }} />
    </tr>
  );
}

// Memoised: a pushed sample without new packages, an event or a login refresh leaves the list alone.
const Software = memo(function Software({ packages }: { packages: PackageInfo[] }) {
  const { t } = useTranslation('monitorView');
  const [category, setCategory] = useState(ALL_CATEGORIES);
  const [filter, setFilter] = useState('');
  const label = (c: string) => categoryLabel(c, (k) => t(k));
  const counts = useMemo(() => categoryCounts(packages), [packages]);
  const listed = useMemo(() => filterPackages(packages, category, filter), [packages, category, filter]);
  const groups = useMemo(() => groupPackages(listed, (k) => t(k)), [listed, t]);
  // Only the rows in the scrolling box and a few beyond are drawn (a machine may have thousands
  // of packages); the others are kept as gaps of their height. A scroll within a row draws nothing.
  const [topRow, setTopRow] = useState(0);
  const drawn = useMemo(
    () => packageWindow(groups.map((g) => g.packages.length), category === ALL_CATEGORIES, topRow * PKG_ROW),
    [groups, category, topRow],
  );
  const trimmed = filter.trim();
  // While a filter or a category narrows the list, the box keeps the height of the whole list, so
  // the page never shortens under the field being typed into. The height is read once, as the
  // narrowing starts, never on every render: reading it forces a layout of the whole page.
  const box = useRef<HTMLElement>(null);
  const whole = useRef(0);
  const narrowed = trimmed !== '' || category !== ALL_CATEGORIES;
  const beforeNarrowing = () => {
    if (!narrowed && box.current) whole.current = box.current.offsetHeight;
  };
  useLayoutEffect(() => {
    const el = box.current;
    if (el) el.style.minHeight = narrowed && whole.current > 0 ? `${whole.current}px` : '';
  }, [narrowed]);
  return (
    <section ref={box} className="z-mon-box" data-testid="monitor-software">
      <div className="z-mon-box-head">
        <h3 className="z-mon-box-title">
          {t('software.title')}
          {packages.length > 0 && ` (${packages.length})`}
        </h3>
        {packages.length > 0 && (
          <div className="z-mon-setup-row">
            <Select value={category} aria-label={t('software.filterByCategory')} onChange={(e) => {
                beforeNarrowing();
                setCategory(e.target.value);
              }}>
              <option value={ALL_CATEGORIES}>{t('software.allCategories', { count: packages.length })}</option>
              {counts.map((c) => (
                <option key={c.category} value={c.category}>{t('software.categoryOption', { label: label(c.category), count: c.count })}</option>
              ))}
            </Select>
            <TextInput
              value={filter}
              placeholder={t('software.filterPlaceholder')}
              aria-label={t('software.filterAriaLabel')}
              onChange={(e) => {
                beforeNarrowing();
                setFilter(e.target.value);
              }}
            />
          </div>
        )}
      </div>
      {packages.length === 0 ? (
        <p className="z-mon-note">{t('software.empty')}</p>
      ) : listed.length === 0 ? (
        <p className="z-mon-note">{trimmed ? t('software.noMatchesFilter', { filter: trimmed }) : t('software.noMatchesCategory')}</p>
      ) : (
        <div className="z-mon-pkgs" onScroll={(e) => setTopRow(Math.floor(e.currentTarget.scrollTop / PKG_ROW))}>
          <table className="z-mon-table">
            <thead>
              <tr>
                <th style={{ width: '45%' }}>{t('software.colName')}</th>
                <th style={{ width: '35%' }}>{t('software.colVersion')}</th>
                <th style={{ width: '20%', textAlign: 'right' }}>{t('software.colInstalled')}</th>
              </tr>
            </thead>
            {groups.map((g, i) => {
              const [from, to] = drawn[i];
              return (
                <tbody key={g.category}>
                  {category === ALL_CATEGORIES && (
                    <tr className="z-mon-group-row" data-testid="software-group">
                      <th colSpan={3}>{g.label} ({g.packages.length})</th>
                    </tr>
                  )}
                  {from > 0 && <Gap rows={from} />}
                  {g.packages.slice(from, to).map((p) => (
                    <tr key={`${p.name}\u0000${p.version}`}>
                      <td>{p.name}</td>
                      <td className="z-mon-faint">{p.version}</td>
                      <td style={{ textAlign: 'right' }} className="z-mon-faint">{p.installedAt ? localDate(p.installedAt) : t('software.installedUnknown')}</td>
                    </tr>
                  ))}
                  {to < g.packages.length && <Gap rows={g.packages.length - to} />}
                </tbody>
              );
            })}
          </table>
        </div>
      )}
    </section>
  );
});
