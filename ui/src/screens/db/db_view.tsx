// The databases workspace tab of one machine: its database targets, the add dialog, and for the
// selected target the target panel with its tools. Each target panel is created afresh per
// target, so switching targets discards the previous one (and closes its console).
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { WorkspaceTab } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { notify } from '../../core/toasts';
import type { Credential, DbTarget } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { Button } from '../../widgets/controls';
import { IconButton } from '../../widgets/icon_button';
import { ModalDialog } from '../../widgets/modal';
import { AddTarget, type AddTargetFn } from './add_target';
import { stepTab } from './engines';
import { TargetPanel } from './target_panel';
import './db.css';

export function DbView({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const core = useCore();
  const { t } = useTranslation('dbBrowse');
  const [targets, setTargets] = useState<DbTarget[]>([]);
  const [creds, setCreds] = useState<Credential[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const alive = useRef(true);
  const strip = useRef<HTMLDivElement>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = async (prefer?: number) => {
    try {
      const [list, credentials] = await Promise.all([core.dbopsListTargets(tab.vmId), core.listCredentials(tab.vmId)]);
      if (!alive.current) return;
      setTargets(list);
      setCreds(credentials);
      setError(null);
      setSelected((cur) => {
        const want = prefer ?? cur;
        return list.some((x) => x.id === want) ? (want as number) : (list[0]?.id ?? null);
      });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.vmId]);

  const addTarget: AddTargetFn = async (engine, name, host, port, sshCredentialId, opts) => {
    try {
      const created = await core.dbopsCreateTarget(tab.vmId, engine, name, host, port, sshCredentialId);
      await load(created.id);
      if (!opts?.keepOpen) setAdding(false);
    } catch (e) {
      notify.error(e);
    }
  };

  const removeTarget = async (target: DbTarget) => {
    const ok = await askConfirm({
      title: t('dbView.removeEngine.title'),
      message: t('dbView.removeEngine.message', { name: target.name }),
      confirmLabel: t('dbView.removeEngine.confirmLabel'),
      danger: true,
    });
    if (!ok) return;
    try {
      await core.dbopsDeleteTarget(target.id);
      await load();
    } catch (e) {
      notify.error(e);
    }
  };

  const onStripKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = targets.findIndex((x) => x.id === selected);
    const to = stepTab(e.key, Math.max(0, at), targets.length);
    if (to === null) return;
    e.preventDefault();
    setSelected(targets[to].id);
    requestAnimationFrame(() => strip.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.focus());
  };

  const current = targets.find((x) => x.id === selected) ?? null;

  return (
    <div className="z-db-view" data-testid="db-view" hidden={!active}>
      <div className="z-db-head">
        <div>
          <h2 className="z-db-title">{t('dbView.title', { vmName: tab.vmName })}</h2>
          <div className="z-db-faint">
            {tab.vmHost}:{tab.vmPort}
          </div>
        </div>
        <span className="z-db-spacer" />
        <Button variant="primary" icon={<Plus size={14} />} onClick={() => setAdding(true)}>
          {t('dbView.addEngine')}
        </Button>
      </div>
      {targets.length >= 2 && (
        <div ref={strip} role="tablist" aria-label={t('dbView.targetsAriaLabel')} className="z-db-strip" onKeyDown={onStripKey}>
          {targets.map((x) => {
            const on = x.id === selected;
            return (
              <div key={x.id} className={on ? 'z-db-strip-tab z-db-strip-on z-hover-row' : 'z-db-strip-tab z-hover-row'}>
                <button type="button" role="tab" aria-selected={on} tabIndex={on ? 0 : -1} onClick={() => setSelected(x.id)}>
                  {x.name}
                </button>
                {on && (
                  <IconButton label={t('dbView.removeThisEngine')} onClick={() => void removeTarget(x)}>
                    <Trash2 size={12} />
                  </IconButton>
                )}
              </div>
            );
          })}
        </div>
      )}
      {error !== null ? (
        <div>
          <div className="z-box z-box-error" role="alert">
            {error}
          </div>
          <Button size="sm" onClick={() => void load()}>
            {t('dbView.retry')}
          </Button>
        </div>
      ) : current ? (
        <>
          <TargetPanel key={current.id} target={current} />
          {targets.length === 1 && (
            <button type="button" className="z-link-btn z-db-remove-one" onClick={() => void removeTarget(current)}>
              {t('dbView.removeThisEngine')}
            </button>
          )}
        </>
      ) : (
        <div className="z-db-empty">
          <p>{t('dbView.empty.message')}</p>
          <button type="button" className="z-link-btn" onClick={() => setAdding(true)}>
            {t('dbView.empty.addOne')}
          </button>
        </div>
      )}
      {adding && (
        <ModalDialog title={t('dbView.addModal.title')} description={t('dbView.addModal.description')} width={480} onClose={() => setAdding(false)}>
          <AddTarget vmId={tab.vmId} sshCredentials={creds} existingTargets={targets} onAdd={addTarget} onCancel={() => setAdding(false)} />
        </ModalDialog>
      )}
    </div>
  );
}
