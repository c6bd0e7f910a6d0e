// The monthly report dialog: one project's report for one month, made by the core, shown in a
// sandboxed frame (the core's HTML never enters the page's own document) and saved where the
// operator chooses. A panel of its own, outside the overlay stack (Escape leaves it). Only the
// latest preview request counts.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { shellOps } from '../../core/transport';
import { Button, Select } from '../../widgets/controls';
import { useFocusWhileOpen } from '../../widgets/overlay';
import { monthList, reportFileName } from './report_logic';
import './report.css';

export function ReportDialog({ onClose }: { onClose: () => void }) {
  const core = useCore();
  const { t } = useTranslation('misc');
  const projects = useApp((s) => s.projects);
  const [months] = useState(() => monthList());
  const [project, setProject] = useState<number | null>(() => projects[0]?.id ?? null);
  const [month, setMonth] = useState(months[0]);
  const [preview, setPreview] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const alive = useRef(true);
  const panel = useRef<HTMLDivElement>(null);
  useFocusWhileOpen(panel);
  const latest = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (project === null) return;
    const n = ++latest.current;
    const current = () => alive.current && n === latest.current;
    setBusy(true);
    setError(null);
    setSaved(null);
    core.reportPreview(project, month).then(
      (html) => {
        if (!current()) return;
        setPreview(html);
        setBusy(false);
      },
      (e) => {
        if (!current()) return;
        setError(errorText(e));
        setBusy(false);
      },
    );
  }, [core, project, month]);

  const save = async () => {
    if (project === null) return;
    const name = projects.find((p) => p.id === project)?.name ?? 'report';
    let path: string | null;
    try {
      path = await shellOps.dialogSave({ defaultPath: reportFileName(name, month), filters: [{ name: t('reportDialog.fileFilterName'), extensions: ['html'] }] });
    } catch (e) {
      if (alive.current) setError(errorText(e));
      return;
    }
    if (!path || !alive.current) return;
    setBusy(true);
    // A save started now makes any preview still under way stale.
    const n = ++latest.current;
    try {
      const written = await core.reportSave(project, month, path);
      if (alive.current && n === latest.current) setSaved(written);
    } catch (e) {
      if (alive.current && n === latest.current) setError(errorText(e));
    } finally {
      if (alive.current && n === latest.current) setBusy(false);
    }
  };

  return createPortal(
    <div
      className="z-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={panel} className="z-report" role="dialog" aria-label={t('reportDialog.title')} data-testid="report-dialog">
        <div className="z-report-head">
          <h2 className="z-dialog-title">{t('reportDialog.title')}</h2>
          <Select
            value={project ?? ''}
            data-testid="report-project"
            onChange={(e) => setProject(Number(e.target.value))}
          >
            {projects.map((p) => (
              <option key={p.id} value={p.id}>{p.name}</option>
            ))}
          </Select>
          <Select value={month} data-testid="report-month" onChange={(e) => setMonth(e.target.value)}>
            {months.map((m) => (
              <option key={m} value={m}>{m}</option>
            ))}
          </Select>
        </div>
        <div className="z-report-body">
          {error ? (
            <div className="z-box z-box-error" role="alert">{error}</div>
          ) : busy || preview === null ? (
            <p className="z-report-note">{busy ? t('reportDialog.rendering') : t('reportDialog.chooseProject')}</p>
          ) : (
            // Every sandbox restriction on: no scripts, forms, navigation or same-origin access.
            <iframe className="z-report-frame" title={t('reportDialog.previewTitle')} sandbox="" srcDoc={preview} />
          )}
        </div>
        <div className="z-report-foot">
          {saved !== null && (
            <span className="z-report-saved" title={saved} data-testid="report-saved">{t('reportDialog.savedTo', { path: saved })}</span>
          )}
          <span className="z-report-spacer" />
          <Button onClick={onClose}>{t('reportDialog.close')}</Button>
          <Button variant="primary" disabled={busy || project === null || preview === null} onClick={() => void save()}>
            {t('reportDialog.saveAsHtml')}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
