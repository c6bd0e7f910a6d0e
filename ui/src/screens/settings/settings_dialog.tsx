// The settings dialog: interface preferences written on every change, four of the core's alert
// thresholds committed on leaving their field, and the way to the master-password dialog.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useCore } from '../../core/core_context';
import { LANGUAGES, useSettings, type RestoreTabs, type ThemePreference } from '../../core/settings';
import type { Thresholds } from '../../core/types';
import { Button, FieldLabel, Select, TextInput } from '../../widgets/controls';
import { ModalDialog } from '../../widgets/modal';
import { ChangePasswordDialog } from '../vault/change_password';
import { clampSetting, thresholdCommit, type ThresholdField } from './settings_logic';
import './settings.css';

const LOCK_CHOICES = [0, 5, 15, 30, 60];
const THRESHOLD_FIELDS: { field: ThresholdField; label: string }[] = [
  { field: 'diskWarnPct', label: 'alertWhen.diskWarn' },
  { field: 'diskCritPct', label: 'alertWhen.diskCrit' },
  { field: 'memWarnPct', label: 'alertWhen.memWarn' },
  { field: 'cpuWarnPct', label: 'alertWhen.cpuWarn' },
];

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation('settings');
  const core = useCore();
  const s = useSettings();
  const [thresholds, setThresholds] = useState<Thresholds | null>(null);
  const [passwordOpen, setPasswordOpen] = useState(false);

  useEffect(() => {
    let live = true;
    core.monitorThresholds().then(
      (th) => live && setThresholds(th),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [core]);

  const send = async (next: Thresholds) => {
    setThresholds(next);
    try {
      setThresholds(await core.monitorSetThresholds(next));
    } catch {
      // The stored record is what counts; show it again without a message.
      core.monitorThresholds().then(setThresholds, () => {});
    }
  };

  return (
    <ModalDialog title={t('title')} description={t('description')} width={440} onClose={onClose}>
      <div className="z-set-grid" data-testid="settings-dialog">
        <div>
          <FieldLabel htmlFor="set-font">{t('terminalFontSize')}</FieldLabel>
          <BoundedNumber id="set-font" min={10} max={20} value={s.terminalFontSize} onStore={(n) => s.update({ terminalFontSize: n })} />
        </div>
        <div>
          <FieldLabel htmlFor="set-scroll">{t('scrollbackLines')}</FieldLabel>
          <BoundedNumber id="set-scroll" min={500} max={100000} step={500} value={s.terminalScrollback}
            onStore={(n) => s.update({ terminalScrollback: n })} />
        </div>
        <div className="z-set-wide">
          <FieldLabel htmlFor="set-restore">{t('onStartup.label')}</FieldLabel>
          <Select id="set-restore" value={s.restoreTabs} onChange={(e) => s.update({ restoreTabs: e.target.value as RestoreTabs })}>
            <option value="ask">{t('onStartup.ask')}</option>
            <option value="always">{t('onStartup.always')}</option>
            <option value="never">{t('onStartup.never')}</option>
          </Select>
        </div>
        <fieldset className="z-set-wide z-set-fieldset">
          <legend className="z-label">{t('alertWhen.label')}</legend>
          {thresholds === null ? (
            <p className="z-set-help">{t('alertWhen.loading')}</p>
          ) : (
            <div className="z-set-grid">
              {THRESHOLD_FIELDS.map(({ field, label }) => (
                <ThresholdInput key={field} id={`set-${field}`} label={t(label)} field={field} shown={thresholds} onSend={send} />
              ))}
            </div>
          )}
          <p className="z-set-help">{t('alertWhen.help')}</p>
        </fieldset>
        <div className="z-set-wide">
          <FieldLabel htmlFor="set-lock">{t('lockWindow.label')}</FieldLabel>
          <Select id="set-lock" value={String(s.autoLockMinutes)} onChange={(e) => s.update({ autoLockMinutes: Number(e.target.value) })}>
            {LOCK_CHOICES.map((m) => (
              <option key={m} value={m}>
                {m === 0 ? t('lockWindow.never') : t('lockWindow.minutes', { count: m })}
              </option>
            ))}
          </Select>
          <p className="z-set-help">{t('lockWindow.help')}</p>
        </div>
        <div className="z-set-wide">
          <span className="z-label">{t('masterPassword.label')}</span>
          <Button size="sm" onClick={() => setPasswordOpen(true)}>{t('masterPassword.change')}</Button>
        </div>
        <div className="z-set-wide">
          <FieldLabel htmlFor="set-theme">{t('theme.label')}</FieldLabel>
          <Select id="set-theme" value={s.theme} onChange={(e) => s.update({ theme: e.target.value as ThemePreference })}>
            <option value="system">{t('theme.system')}</option>
            <option value="dark">{t('theme.dark')}</option>
            <option value="light">{t('theme.light')}</option>
          </Select>
        </div>
        <div className="z-set-wide">
          <FieldLabel htmlFor="set-lang">{t('language.label')}</FieldLabel>
          <Select id="set-lang" value={s.language} onChange={(e) => s.update({ language: e.target.value })}>
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code} lang={l.code}>{l.label}</option>
            ))}
          </Select>
        </div>
        <label className="z-set-wide z-set-check">
          <input type="checkbox" checked={s.cursorBlink} onChange={(e) => s.update({ cursorBlink: e.target.checked })} />
          {t('cursorBlink')}
        </label>
      </div>
      <div className="z-row-end z-set-foot z-dialog-foot">
        <Button onClick={() => s.reset()}>{t('resetToDefaults')}</Button>
        <Button variant="primary" onClick={onClose}>{t('done')}</Button>
      </div>
      {passwordOpen && <ChangePasswordDialog onClose={() => setPasswordOpen(false)} />}
    </ModalDialog>
  );
}

/** A number field commits what was typed when it loses the focus or on Enter. */
const committedOn = (commit: () => void) => ({
  onBlur: commit,
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
    }
  },
});

/** The text of a number field: what is typed, until the stored value changes (an answer from the
 *  core, a re-read), which then wins. Taken during the render, not in an effect: an effect that
 *  ran late would overwrite what was typed since. */
function useTypedText(value: number) {
  const [text, setText] = useState(String(value));
  const [seen, setSeen] = useState(value);
  if (seen !== value) {
    setSeen(value);
    setText(String(value));
  }
  return [text, setText] as const;
}

/** A number setting that can be typed into: the text is free while typing and a value inside the
 *  bounds is stored as it appears; leaving the field or Enter holds the text inside the bounds
 *  and stores that. The stepper only produces values inside the bounds. Holding every keystroke
 *  at once would turn the "1" of a typed "16" into the lower bound. */
function BoundedNumber({ id, min, max, step, value, onStore }: {
  id: string; min: number; max: number; step?: number; value: number; onStore: (n: number) => void;
}) {
  const [text, setText] = useTypedText(value);
  const commit = () => {
    const n = clampSetting(text, min, max);
    setText(String(n));
    if (n !== value) onStore(n);
  };
  return (
    <TextInput id={id} type="number" min={min} max={max} step={step} value={text}
      onChange={(e) => {
        setText(e.target.value);
        const n = e.target.value.trim() === '' ? NaN : Number(e.target.value);
        if (Number.isFinite(n) && n >= min && n <= max && n !== value) onStore(n);
      }}
      {...committedOn(commit)} />
  );
}

function ThresholdInput({ id, label, field, shown, onSend }: {
  id: string; label: string; field: ThresholdField; shown: Thresholds; onSend: (next: Thresholds) => void;
}) {
  const value = shown[field];
  const [text, setText] = useTypedText(value);
  const commit = () => {
    const next = thresholdCommit(shown, field, text);
    if (next) onSend(next);
    else setText(String(value));
  };
  return (
    <div>
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      <TextInput id={id} type="number" min={1} max={100} value={text}
        onChange={(e) => setText(e.target.value)}
        {...committedOn(commit)} />
    </div>
  );
}
