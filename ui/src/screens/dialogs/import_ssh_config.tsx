// The SSH-config import: reads the user's OpenSSH client configuration through the core, ticks
// the hosts not yet in the target project and creates one machine per ticked host, in file order,
// stopping at the first failure. A panel of its own, outside the overlay stack (Escape leaves it).
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { core } from '../../core/client';
import { errorText } from '../../core/errors';
import type { SshConfigHost } from '../../core/types';
import { PROJECT_COLORS } from '../../widgets/color_swatches';
import { Button, ErrorBox, Select, TextInput } from '../../widgets/controls';
import { RichText } from '../../widgets/rich_text';
import { autoTicked, expandHome, homeFromDefaultRead, isPresent, presentPairs, tickedInOrder } from './dialog_logic';
import './dialogs.css';

const NEW_PROJECT = 'new';

export function ImportSshConfig({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation(['vm', 'common']);
  const projects = useApp((s) => s.projects);
  const allVms = useApp((s) => s.allVms);
  const [path, setPath] = useState('');
  const [hosts, setHosts] = useState<SshConfigHost[] | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [target, setTarget] = useState<number | typeof NEW_PROJECT>(() => projects[0]?.id ?? NEW_PROJECT);
  const [newName, setNewName] = useState('');
  const [auto, setAuto] = useState(true);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [imported, setImported] = useState<number | null>(null);
  const alive = useRef(true);
  // Learnt from the first read (the default file), for paths typed with a leading "~/".
  const home = useRef<string | null>(null);

  const read = async (p: string | null) => {
    setWorking(true);
    setError(null);
    try {
      const preview = await core.sshConfigPreview(p === null ? null : expandHome(p, home.current));
      if (p === null) home.current = homeFromDefaultRead(preview);
      if (!alive.current) return;
      setPath(preview.path);
      setHosts(preview.hosts);
      setAuto(true);
    } catch (e) {
      if (p === null) home.current = homeFromDefaultRead({ error: errorText(e) });
      if (!alive.current) return;
      setHosts([]);
      setError(errorText(e));
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    void useApp.getState().loadAllVms();
    void read(null);
    return () => {
      alive.current = false;
    };
  }, []);

  const present = useMemo(() => presentPairs(allVms, target === NEW_PROJECT ? null : target), [allVms, target]);
  useEffect(() => {
    if (auto && hosts) setTicked(autoTicked(hosts, present));
  }, [auto, hosts, present]);

  const toggle = (alias: string) => {
    setAuto(false);
    setTicked((s) => {
      const next = new Set(s);
      if (next.has(alias)) next.delete(alias);
      else next.add(alias);
      return next;
    });
  };

  const run = async () => {
    if (!hosts) return;
    setWorking(true);
    setError(null);
    try {
      let projectId: number;
      if (target === NEW_PROJECT) {
        const before = new Set(useApp.getState().projects.map((p) => p.id));
        await useApp.getState().addProject(newName.trim() || t('importSshConfig.newProjectPlaceholder'), PROJECT_COLORS[0]);
        const made = useApp.getState().projects.find((p) => !before.has(p.id));
        if (!made) throw new Error('could not create the project');
        projectId = made.id;
      } else {
        projectId = target;
      }
      const chosen = tickedInOrder(hosts, ticked);
      for (const h of chosen) await core.createVm(projectId, h.alias, h.hostname, h.port, 'ssh', []);
      await useApp.getState().loadVms(projectId);
      if (alive.current) setImported(chosen.length);
    } catch (e) {
      if (alive.current) setError(e instanceof Error ? `Error: ${e.message}` : errorText(e));
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  const count = hosts ? tickedInOrder(hosts, ticked).length : 0;
  return createPortal(
    <div
      className="z-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="z-import" role="dialog" aria-label={t('importSshConfig.title')} data-testid="import-ssh-config">
        <div className="z-import-head">
          <h2 className="z-dialog-title">{t('importSshConfig.title')}</h2>
          <p className="z-dialog-desc">{t('importSshConfig.description')}</p>
          <div className="z-dlg-row">
            <TextInput
              className="z-mono"
              value={path}
              placeholder={t('importSshConfig.pathPlaceholder')}
              aria-label={t('importSshConfig.pathPlaceholder')}
              onChange={(e) => setPath(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !working) void read(path);
              }}
            />
            <Button disabled={working} onClick={() => void read(path)}>
              {t('importSshConfig.reread')}
            </Button>
          </div>
        </div>
        <div className="z-import-body">
          <ErrorBox text={error} />
          {imported !== null ? (
            <div className="z-box z-box-ok" role="status">{t('importSshConfig.importedCount', { count: imported })}</div>
          ) : hosts === null ? (
            <p className="z-cred-note">{t('importSshConfig.reading')}</p>
          ) : hosts.length === 0 ? (
            // After a failed read the error box says it all; the wildcard hint is about files read.
            !error && <p className="z-cred-note">
              <RichText text={t('importSshConfig.noHosts')} />
            </p>
          ) : (
            hosts.map((h) => {
              const here = isPresent(h, present);
              return (
                <label key={h.alias} className="z-import-row" data-testid="import-host">
                  <input type="checkbox" checked={ticked.has(h.alias)} onChange={() => toggle(h.alias)} />
                  <span className="z-import-text">
                    <span className="z-import-alias">
                      {h.alias}
                      {here && <span className="z-import-present"> {t('importSshConfig.alreadyInProject')}</span>}
                    </span>
                    <span className="z-import-addr">
                      {h.hostname}:{h.port}
                      {h.user ? t('importSshConfig.userSuffix', { user: h.user }) : ''}
                      {h.identityFile ? t('importSshConfig.keySuffix', { key: h.identityFile }) : ''}
                    </span>
                  </span>
                </label>
              );
            })
          )}
        </div>
        <div className="z-import-foot">
          {imported === null && (
            <>
              <span className="z-dlg-hint">{t('importSshConfig.intoLabel')}</span>
              <Select
                className="z-import-target"
                value={String(target)}
                aria-label={t('importSshConfig.intoLabel')}
                onChange={(e) => {
                  setTarget(e.target.value === NEW_PROJECT ? NEW_PROJECT : Number(e.target.value));
                  setAuto(true);
                }}
              >
                {projects.map((p) => (
                  <option key={p.id} value={p.id}>{p.name}</option>
                ))}
                <option value={NEW_PROJECT}>{t('importSshConfig.newProjectOption')}</option>
              </Select>
              {target === NEW_PROJECT && (
                <TextInput
                  style={{ width: 160 }}
                  value={newName}
                  placeholder={t('importSshConfig.newProjectPlaceholder')}
                  onChange={(e) => setNewName(e.target.value)}
                />
              )}
            </>
          )}
          <span style={{ flex: 1 }} />
          <Button onClick={onClose}>{imported !== null ? t('importSshConfig.done') : t('common:actions.cancel')}</Button>
          {imported === null && (
            <Button variant="primary" disabled={working || count === 0} onClick={() => void run()}>
              {working ? t('importSshConfig.working') : t('importSshConfig.importButton', { count })}
            </Button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
