// The opaque cover raised after inactivity while the vault stays unlocked. Focus stays in the card.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Lock } from 'lucide-react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { useCore } from '../../core/core_context';
import { errorText } from '../../core/errors';
import { Button, ErrorBox, TextInput } from '../../widgets/controls';

export function ScreenLock() {
  const core = useCore();
  const { t } = useTranslation('credentials');
  const [password, setPassword] = useState('');
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const card = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    const keep = (e: FocusEvent) => {
      if (card.current && e.target instanceof Node && !card.current.contains(e.target)) input.current?.focus();
    };
    const refocus = (e: MouseEvent) => {
      if (card.current && e.target instanceof Node && !card.current.contains(e.target)) {
        e.preventDefault();
        input.current?.focus();
      }
    };
    document.addEventListener('focusin', keep, true);
    document.addEventListener('mousedown', refocus, true);
    return () => {
      document.removeEventListener('focusin', keep, true);
      document.removeEventListener('mousedown', refocus, true);
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (checking || password === '') return;
    setError(null);
    setChecking(true);
    try {
      if (await core.vaultVerifyPassword(password)) {
        setPassword('');
        useApp.getState().unlockScreen();
      } else {
        setError(t('screenLock.wrongPassword'));
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      setChecking(false);
    }
  };

  return createPortal(
    <div className="z-lock" data-testid="screen-lock">
      <form ref={card} className="z-gate-card" onSubmit={submit}>
        <div className="z-gate-icon">
          <Lock size={22} />
        </div>
        <h1 className="z-gate-title">{t('screenLock.title')}</h1>
        <p className="z-gate-subtitle">{t('screenLock.description')}</p>
        <div className="z-stack">
          <TextInput
            ref={input}
            type="password"
            autoComplete="current-password"
            placeholder={t('screenLock.placeholder')}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <ErrorBox text={error} />
          <Button type="submit" variant="primary" disabled={checking || password === ''}>
            {checking ? t('screenLock.checkingButton') : t('screenLock.unlockButton')}
          </Button>
          <button type="button" className="z-link-btn" onClick={() => void useApp.getState().vaultLock()}>
            {t('screenLock.lockVaultInstead')}
          </button>
        </div>
      </form>
    </div>,
    document.body,
  );
}
