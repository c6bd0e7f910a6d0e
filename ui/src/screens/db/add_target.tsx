// The form of the "Add a database engine" dialog: detection of running engines by a scan of the
// machine, with quick add, and the manual form.
import { useEffect, useState } from 'react';
import { Check, Loader2, Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import type { Credential, DbEngine, DbTarget, DetectedEngine } from '../../core/types';
import { Button, FieldLabel, Select, TextInput } from '../../widgets/controls';
import { DETECTED_HOST, ENGINES, defaultPort, engineLabel, isAlreadyAdded } from './engines';

export type AddTargetFn = (
  engine: DbEngine, name: string, host: string, port: number, sshCredentialId: number | null, opts?: { keepOpen?: boolean },
) => Promise<void>;

export interface AddTargetProps {
  vmId: number;
  sshCredentials: Credential[];
  existingTargets: DbTarget[];
  onAdd: AddTargetFn;
  onCancel: () => void;
}

export function AddTarget({ vmId, sshCredentials, existingTargets, onAdd, onCancel }: AddTargetProps) {
  const core = useCore();
  const { t } = useTranslation('dbAdmin');
  const { t: tc } = useTranslation('common');
  const [engine, setEngine] = useState<DbEngine>('mysql');
  const [name, setName] = useState('primary');
  const [host, setHost] = useState(DETECTED_HOST);
  const [port, setPort] = useState('3306');
  const [credId, setCredId] = useState<number | null>(sshCredentials[0]?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [scanError, setScanError] = useState<string | null>(null);
  const [found, setFound] = useState<DetectedEngine[] | null>(null);
  const [adding, setAdding] = useState<DbEngine | null>(null);

  // The chosen credential stays one of the list.
  useEffect(() => {
    if (credId === null || !sshCredentials.some((c) => c.id === credId)) setCredId(sshCredentials[0]?.id ?? null);
  }, [sshCredentials, credId]);

  if (sshCredentials.length === 0)
    return (
      <div className="z-box z-box-warn" role="alert" data-testid="no-ssh-credential">
        {t('addTarget.noSshCredential')}
      </div>
    );

  const scan = async () => {
    if (credId === null) return;
    setFound(null);
    setScanError(null);
    setScanning(true);
    try {
      setFound(await core.dbopsProbeEngines(vmId, credId));
    } catch (e) {
      setScanError(errorText(e));
    } finally {
      setScanning(false);
    }
  };

  const quickAdd = async (d: DetectedEngine) => {
    if (adding !== null || credId === null) return;
    setAdding(d.engine);
    try {
      await onAdd(d.engine, d.engine, DETECTED_HOST, d.port, credId, { keepOpen: true });
    } finally {
      setAdding(null);
    }
  };

  const portNum = Number(port);
  const portOk = port.trim() !== '' && Number.isInteger(portNum) && portNum >= 1 && portNum <= 65535;
  const submit = async () => {
    if (busy || name.trim() === '' || !portOk) return;
    setBusy(true);
    try {
      await onAdd(engine, name.trim(), host.trim(), portNum, credId);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-testid="add-target">
      <div className="z-db-detect">
        <div className="z-row">
          <h3 className="z-db-h3">{t('addTarget.detectAutomatically')}</h3>
          <span className="z-db-spacer" />
          <Button size="sm" icon={<Search size={14} />} disabled={scanning || credId === null} onClick={() => void scan()}>
            {scanning ? t('addTarget.scanning') : t('addTarget.scan')}
          </Button>
        </div>
        {scanError !== null && (
          <div className="z-box z-box-error" role="alert">
            {scanError}
          </div>
        )}
        {found !== null && found.length === 0 && <p className="z-db-faint">{t('addTarget.noneDetected')}</p>}
        {found !== null && found.length > 0 && (
          <ul className="z-db-found" data-testid="detected">
            {found.map((d) => (
              <li key={d.engine} data-engine={d.engine}>
                <span>{t('addTarget.detectedLabel', { engine: engineLabel(d.engine), source: d.source })}</span>
                <span className="z-db-spacer" />
                {isAlreadyAdded(d, existingTargets) ? (
                  <span className="z-db-ok-text">
                    <Check size={14} /> {t('addTarget.added')}
                  </span>
                ) : (
                  <>
                    <Button
                      size="sm"
                      variant="ghost"
                      title={t('addTarget.customizeTitle')}
                      onClick={() => {
                        setEngine(d.engine);
                        setPort(String(d.port));
                        setName(d.engine);
                      }}
                    >
                      {t('addTarget.customize')}
                    </Button>
                    <Button size="sm" variant="primary" disabled={adding !== null || credId === null} onClick={() => void quickAdd(d)}>
                      {adding === d.engine ? (
                        <>
                          <Loader2 size={12} className="z-spin" /> {t('addTarget.adding')}
                        </>
                      ) : (
                        t('addTarget.add')
                      )}
                    </Button>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
      <hr className="z-db-hr" />
      <form
        className="z-stack"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div>
          <FieldLabel htmlFor="db-add-engine">{t('addTarget.fields.engine')}</FieldLabel>
          <Select
            id="db-add-engine"
            value={engine}
            onChange={(e) => {
              const next = e.target.value as DbEngine;
              setEngine(next);
              setPort(String(defaultPort(next)));
            }}
          >
            {ENGINES.map((e) => (
              <option key={e.key} value={e.key}>
                {e.label}
              </option>
            ))}
          </Select>
        </div>
        <div className="z-row">
          <div style={{ flex: 1 }}>
            <FieldLabel htmlFor="db-add-name">{t('addTarget.fields.name')}</FieldLabel>
            <TextInput id="db-add-name" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
          </div>
          <div style={{ width: 110 }}>
            <FieldLabel htmlFor="db-add-port">{t('addTarget.fields.port')}</FieldLabel>
            <TextInput id="db-add-port" type="number" min={1} max={65535} required value={port} onChange={(e) => setPort(e.target.value)} />
          </div>
        </div>
        <div>
          <FieldLabel htmlFor="db-add-host">{t('addTarget.fields.host')}</FieldLabel>
          <TextInput id="db-add-host" value={host} onChange={(e) => setHost(e.target.value)} />
        </div>
        <div>
          <FieldLabel htmlFor="db-add-cred">{t('addTarget.fields.sshCredential')}</FieldLabel>
          <Select id="db-add-cred" value={credId ?? ''} onChange={(e) => setCredId(Number(e.target.value))}>
            {sshCredentials.map((c) => (
              <option key={c.id} value={c.id}>
                {c.username}
              </option>
            ))}
          </Select>
        </div>
        <div className="z-row-end">
          <Button onClick={onCancel}>{tc('actions.cancel')}</Button>
          <Button type="submit" variant="primary" disabled={busy || name.trim() === ''}>
            {busy ? t('addTarget.adding') : t('addTarget.add')}
          </Button>
        </div>
      </form>
    </div>
  );
}
