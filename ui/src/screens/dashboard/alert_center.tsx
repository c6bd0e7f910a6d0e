// The alert centre: the core's recorded monitoring events, newest first, with acknowledging one or
// all of them; the count the core answers becomes the sidebar's badge. A panel of its own, outside
// the overlay stack (Escape leaves it); it reads afresh each time it opens.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import type { VmEvent } from '../../core/types';
import { Button, ErrorBox } from '../../widgets/controls';
import { localDateTime } from '../../widgets/format';
import { useFocusWhileOpen } from '../../widgets/overlay';
import { eventKindKey, severityRole } from './dashboard_logic';
import './dashboard.css';

export const EVENT_LIMIT = 200;

export function AlertCenter({ onClose }: { onClose: () => void }) {
  const core = useCore();
  const { t } = useTranslation('dashboard');
  const [events, setEvents] = useState<VmEvent[] | null>(null);
  const [onlyOpen, setOnlyOpen] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const panel = useRef<HTMLDivElement>(null);
  useFocusWhileOpen(panel);
  const latest = useRef(0);

  const load = useCallback(async (unacknowledgedOnly: boolean) => {
    const n = ++latest.current;
    try {
      const list = await core.monitorEvents(EVENT_LIMIT, unacknowledgedOnly);
      if (alive.current && n === latest.current) {
        setEvents(list);
        setError(null);
      }
    } catch (e) {
      if (alive.current && n === latest.current) setError(errorText(e));
    }
  }, [core]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    void load(onlyOpen);
  }, [load, onlyOpen]);

  const acknowledge = async (id: number | null) => {
    try {
      const left = await core.monitorAcknowledge(id);
      useApp.getState().setAlertCount(Number(left) || 0);
      if (alive.current) await load(onlyOpen);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  const kindName = (kind: string) => {
    const key = eventKindKey(kind);
    return key ? t(key) : kind;
  };

  return createPortal(
    <div
      className="z-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={panel} className="z-alerts" role="dialog" aria-label={t('alertCenter.title')} data-testid="alert-center">
        <div className="z-alerts-head">
          <h2 className="z-dialog-title">{t('alertCenter.title')}</h2>
          <label className="z-alerts-tick">
            <input type="checkbox" checked={onlyOpen} onChange={(e) => setOnlyOpen(e.target.checked)} />
            {t('alertCenter.unacknowledgedOnly')}
          </label>
          <Button size="sm" onClick={() => void acknowledge(null)}>
            {t('alertCenter.acknowledgeAll')}
          </Button>
          <button type="button" className="z-dialog-close" aria-label={t('common:actions.close')} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="z-alerts-body">
          <ErrorBox text={error} />
          {events === null ? (
            <p className="z-cred-note">{t('alertCenter.loading')}</p>
          ) : events.length === 0 ? (
            <p className="z-cred-note">{onlyOpen ? t('alertCenter.nothingOutstanding') : t('alertCenter.noEventsYet')}</p>
          ) : (
            events.map((ev) => {
              const role = severityRole(ev.severity);
              return (
                <div key={ev.id} className={role ? `z-alert z-alert-${role}` : 'z-alert'} data-testid="alert-event">
                  <div className="z-alert-row">
                    <div className="z-alert-text">
                      <div className="z-alert-title">{ev.title}</div>
                      <div className="z-alert-meta">
                        {ev.vmName} · {kindName(ev.kind)} · {localDateTime(ev.ts)}
                      </div>
                    </div>
                    {!ev.acknowledged && (
                      <Button size="sm" variant="ghost" onClick={() => void acknowledge(ev.id)}>
                        {t('alertCenter.acknowledge')}
                      </Button>
                    )}
                  </div>
                  {ev.detail && <pre className="z-alert-detail">{ev.detail}</pre>}
                </div>
              );
            })
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
