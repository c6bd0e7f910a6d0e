// The first-run guide: create a project, add a machine to it, connect. Shown by the root in the
// main area while no tab is open; it works on the first project that appears after it showed,
// wherever that project was created.
import { useEffect, useRef, useState } from 'react';
import { Check, Plus, Rocket, Search, SquareTerminal } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useSettings } from '../../core/settings';
import { Button, TextInput } from '../../widgets/controls';
import { ColorSwatches, PROJECT_COLORS } from '../../widgets/color_swatches';
import { focusLost, isOverlayOpen } from '../../widgets/overlay';
import { RichText } from '../../widgets/rich_text';
import { adoptProject, guideStep } from './settings_logic';
import './settings.css';

export interface FirstRunGuideProps {
  onSkip: () => void;
  onAddVm: (projectId: number) => void;
}

export function FirstRunGuide({ onSkip, onAddVm }: FirstRunGuideProps) {
  const { t } = useTranslation('onboarding');
  const projects = useApp((s) => s.projects);
  const vmsByProject = useApp((s) => s.vmsByProject);
  const [projectId, setProjectId] = useState<number | null>(null);
  const [name, setName] = useState('');
  const [color, setColor] = useState<string>(PROJECT_COLORS[0]);
  const [creating, setCreating] = useState(false);
  const known = useRef(new Set(useApp.getState().projects.map((p) => p.id)));
  const markedDone = useRef(false);

  const ids = projects.map((p) => p.id);
  // A project created anywhere while the guide shows becomes its project.
  useEffect(() => {
    if (projectId === null || !ids.includes(projectId)) {
      const adopted = adoptProject(ids, known.current);
      if (adopted !== null) setProjectId(adopted);
    }
    known.current = new Set(ids);
  }, [ids.join(','), projectId]); // eslint-disable-line react-hooks/exhaustive-deps

  const vms = projectId !== null ? vmsByProject[projectId] : undefined;
  const step = guideStep(projectId, ids, vms);
  const project = projects.find((p) => p.id === projectId);

  useEffect(() => {
    if (projectId !== null && ids.includes(projectId) && vms === undefined) void useApp.getState().loadVms(projectId);
  }, [projectId, vms === undefined]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (step === 3 && !markedDone.current) {
      markedDone.current = true;
      useSettings.getState().update({ onboardingDone: true });
    }
  }, [step]);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    const before = new Set(useApp.getState().projects.map((p) => p.id));
    await useApp.getState().addProject(trimmed, color);
    const made = useApp.getState().projects.find((p) => !before.has(p.id));
    if (made) setProjectId(made.id);
    setCreating(false);
  };

  // A step reached while the focus is on the guide (or nowhere) hands it to the step's first
  // control; with a dialog open, the dialog gives it back there itself.
  const body = useRef<HTMLElement>(null);
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    const free = focusLost() || !!body.current?.contains(document.activeElement);
    if (free && !isOverlayOpen()) body.current?.querySelector<HTMLElement>('[data-guide-action]')?.focus();
  }, [step]);

  const firstVm = vms?.[0];
  const steps: { n: 1 | 2 | 3; title: string }[] = [
    { n: 1, title: t('step1.title') },
    { n: 2, title: t('step2.title') },
    { n: 3, title: t('step3.title') },
  ];

  return (
    <div className="z-guide-wrap">
      <section ref={body} className="z-guide" data-testid="first-run-guide" data-step={step} aria-labelledby="z-guide-title">
        <div className="z-guide-head">
          <span className="z-guide-tile"><Rocket size={18} /></span>
          <div className="z-guide-titles">
            <h2 id="z-guide-title" className="z-guide-title">{t('title')}</h2>
            <p className="z-guide-sub">{t('subtitle')}</p>
          </div>
          <Button variant="ghost" size="sm" onClick={onSkip}>{t('skip')}</Button>
        </div>
        <div className="z-guide-progress">
          {steps.map(({ n }) => (
            <span key={n} className={`z-guide-bar${n < step ? ' z-guide-bar-done' : n === step ? ' z-guide-bar-now' : ''}`} />
          ))}
          <span className="z-guide-count">{t('stepOf', { step: Math.min(step, 3), total: 3 })}</span>
        </div>
        {steps.map(({ n, title }) => {
          const done = n < step && n !== 3;
          const now = n === step;
          return (
            <div key={n} className="z-guide-step">
              <span className={`z-guide-badge${done ? ' z-guide-badge-done' : now ? ' z-guide-badge-now' : ''}`}>
                {done ? <Check size={14} /> : n}
              </span>
              <div className="z-guide-body">
                <h3 className={`z-guide-step-title${done || now ? ' z-guide-step-title-lit' : ''}`}>{title}</h3>
                {now && n === 1 && (
                  <div className="z-stack">
                    <TextInput
                      autoFocus
                      value={name}
                      placeholder={t('step1.placeholder')}
                      aria-label={t('step1.placeholder')}
                      onChange={(e) => setName(e.target.value)}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter') {
                          e.preventDefault();
                          void create();
                        }
                      }}
                    />
                    <ColorSwatches value={color} onChange={setColor} ariaLabel={(c) => t('step1.colorLabel', { color: c })} />
                    <div>
                      <Button variant="primary" size="sm" icon={<Plus size={14} />} disabled={creating || name.trim() === ''} onClick={() => void create()}>
                        {creating ? t('step1.creating') : t('step1.create')}
                      </Button>
                    </div>
                  </div>
                )}
                {now && n === 2 && project && (
                  <>
                    <p className="z-guide-text">{t('step2.description', { project: project.name })}</p>
                    <Button variant="primary" size="sm" icon={<Plus size={14} />} data-guide-action onClick={() => onAddVm(project.id)}>
                      {t('step2.addVm')}
                    </Button>
                  </>
                )}
                {now && n === 3 && (
                  <>
                    <p className="z-guide-text">
                      <RichText text={t('step3.description', { vm: firstVm?.name ?? t('step3.defaultVmName') })} />
                    </p>
                    <Button variant="primary" size="sm" icon={<SquareTerminal size={14} />} disabled={!firstVm} data-guide-action
                      onClick={() => firstVm && useApp.getState().openTerminal(firstVm)}>
                      {t('step3.connect')}
                    </Button>
                  </>
                )}
              </div>
            </div>
          );
        })}
        <div className="z-guide-foot">
          <Search size={13} />
          <span>{t('footer')}</span>
        </div>
      </section>
    </div>
  );
}
