// One database target: header with engine and version, its database login, and the three tools.
// All tools stay mounted while hidden so each keeps its state.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { KeyRound, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { notify } from '../../core/toasts';
import type { DbCredential, DbTarget } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { Button, FieldLabel, TextInput } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { BackupsPanel } from './backups_panel';
import { BrowsePanel } from './browse_panel';
import { DbConsole } from './db_console';
import { engineLabel, restoreUnsupported, stepTab } from './engines';

const TOOLS = ['browse', 'console', 'backups'] as const;
type Tool = (typeof TOOLS)[number];

export function TargetPanel({ target }: { target: DbTarget }) {
  const core = useCore();
  const { t } = useTranslation('dbAdmin');
  const [tool, setTool] = useState<Tool>('browse');
  const [logins, setLogins] = useState<DbCredential[]>([]);
  const [loginOpen, setLoginOpen] = useState(false);
  const [loginChanges, setLoginChanges] = useState(0);
  const [databases, setDatabases] = useState<string[]>([]);
  const [version, setVersion] = useState<string | null>(null);

  const loadLogins = async () => {
    try {
      setLogins(await core.dbopsListCredentials(target.id));
    } catch (e) {
      notify.error(e);
    }
  };

  useEffect(() => {
    setDatabases([]);
    setVersion(null);
    void loadLogins();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target.id]);

  const onTabsKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const to = stepTab(e.key, TOOLS.indexOf(tool), TOOLS.length);
    if (to === null) return;
    e.preventDefault();
    setTool(TOOLS[to]);
    document.getElementById(`db-${target.id}-tab-${TOOLS[to]}`)?.focus();
  };

  const first = logins[0];
  const chip = !first ? t('credentialPanel.chipNoAuth') : first.username ? first.username : t('credentialPanel.chipNoUsername');
  const id = (kind: 'tab' | 'panel', key: Tool) => `db-${target.id}-${kind}-${key}`;

  return (
    <div className="z-db-target" data-testid="target-panel">
      <div className="z-db-target-head">
        <div>
          <div className="z-row">
            <span className="z-db-target-name">{target.name}</span>
            <span className="z-db-badge">{engineLabel(target.engine)}</span>
          </div>
          <div className="z-db-faint" data-testid="target-address">
            {target.host}:{target.port}
            {version !== null && ` · ${version}`}
          </div>
        </div>
        <span className="z-db-spacer" />
        <Button size="sm" icon={<KeyRound size={13} />} onClick={() => setLoginOpen(true)} data-testid="login-chip">
          {chip}
        </Button>
      </div>
      <div role="tablist" aria-label={t('targetPanel.tabsAriaLabel')} className="z-db-tabs" onKeyDown={onTabsKey}>
        {TOOLS.map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            id={id('tab', k)}
            aria-controls={id('panel', k)}
            aria-selected={tool === k}
            tabIndex={tool === k ? 0 : -1}
            className="z-db-tab"
            onClick={() => {
              setTool(k);
              // Opened with a press, the console is there to type into.
              if (k === 'console')
                requestAnimationFrame(() => document.getElementById(id('panel', 'console'))?.querySelector<HTMLElement>('.z-db-editor')?.focus());
            }}
          >
            {t(`targetPanel.tabs.${k}`)}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={id('panel', 'browse')} aria-labelledby={id('tab', 'browse')} hidden={tool !== 'browse'} className="z-db-toolpane">
        <BrowsePanel
          target={target}
          visible={tool === 'browse'}
          databases={databases}
          onDatabasesLoaded={setDatabases}
          onVersionDetected={setVersion}
          loginChanges={loginChanges}
        />
      </div>
      <div role="tabpanel" id={id('panel', 'console')} aria-labelledby={id('tab', 'console')} hidden={tool !== 'console'} className="z-db-toolpane">
        <DbConsole target={target} visible={tool === 'console'} databases={databases} />
      </div>
      <div role="tabpanel" id={id('panel', 'backups')} aria-labelledby={id('tab', 'backups')} hidden={tool !== 'backups'} className="z-db-toolpane">
        <BackupsPanel target={target} restoreBlock={restoreUnsupported(target.engine, logins)} />
      </div>
      {loginOpen && (
        <ModalDialog title={t('credentialPanel.modalTitle', { name: target.name })} width={460} onClose={() => setLoginOpen(false)}>
          <CredentialPanel
            targetId={target.id}
            logins={logins}
            onChanged={() => {
              setLoginChanges((n) => n + 1);
              void loadLogins();
            }}
          />
        </ModalDialog>
      )}
    </div>
  );
}

export function CredentialPanel({ targetId, logins, onChanged }: { targetId: number; logins: DbCredential[]; onChanged: () => void }) {
  const core = useCore();
  const { t } = useTranslation('dbAdmin');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [saving, setSaving] = useState(false);

  const remove = async (c: DbCredential) => {
    const shown = c.username ? c.username : t('credentialPanel.noAuth');
    const ok = await askConfirm({
      title: t('credentialPanel.remove.title'),
      message: t('credentialPanel.remove.message', { username: shown }),
      confirmLabel: t('credentialPanel.remove.confirmLabel'),
      danger: true,
    });
    if (!ok) return;
    try {
      await core.dbopsDeleteCredential(c.id);
      onChanged();
    } catch (e) {
      notify.error(e);
    }
  };

  if (logins.length > 0)
    return (
      <div className="z-row" data-testid="login-chips">
        {logins.map((c) => (
          <span key={c.id} className="z-db-chip">
            {c.username ? c.username : t('credentialPanel.noAuth')}
            <button type="button" aria-label={t('credentialPanel.remove.title')} onClick={() => void remove(c)}>
              <X size={12} />
            </button>
          </span>
        ))}
      </div>
    );

  return (
    <form
      className="z-stack"
      onSubmit={async (e) => {
        e.preventDefault();
        if (saving) return;
        setSaving(true);
        try {
          // Sent as typed: a login may begin or end with blanks.
          await core.dbopsAddCredential(targetId, username === '' ? null : username, password === '' ? null : password);
          setUsername('');
          setPassword('');
          onChanged();
        } catch (err) {
          notify.error(err);
        } finally {
          setSaving(false);
        }
      }}
    >
      <div>
        <FieldLabel htmlFor="db-login-user">{t('credentialPanel.fields.username')}</FieldLabel>
        <TextInput id="db-login-user" autoFocus autoComplete="off" value={username} onChange={(e) => setUsername(e.target.value)} />
      </div>
      <div>
        <FieldLabel htmlFor="db-login-pw">{t('credentialPanel.fields.password')}</FieldLabel>
        <TextInput id="db-login-pw" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      </div>
      <p className="z-db-faint">{t('credentialPanel.noAuthHint')}</p>
      <div className="z-row-end">
        <Button type="submit" variant="primary" disabled={saving}>
          {saving ? t('credentialPanel.saving') : t('credentialPanel.save')}
        </Button>
      </div>
    </form>
  );
}
