// The one confirmation question of the page: a new question cancels a pending one.
import { useEffect, useRef } from 'react';
import { create } from 'zustand';
import { useTranslation } from 'react-i18next';
import { Button } from './controls';
import { ModalDialog } from './modal';

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  altLabel?: string;
  danger?: boolean;
}
export type ConfirmAnswer = 'confirm' | 'cancel' | 'alt';

interface ConfirmState {
  pending: { options: ConfirmOptions; settle: (a: ConfirmAnswer) => void } | null;
  ask: (options: ConfirmOptions) => Promise<ConfirmAnswer>;
  settle: (answer: ConfirmAnswer) => void;
}

export const useConfirmStore = create<ConfirmState>((set, get) => ({
  pending: null,
  ask: (options) => {
    get().pending?.settle('cancel');
    return new Promise<ConfirmAnswer>((resolve) => {
      const settle = (a: ConfirmAnswer) => {
        if (get().pending?.settle === settle) set({ pending: null });
        resolve(a);
      };
      set({ pending: { options, settle } });
    });
  },
  settle: (answer) => get().pending?.settle(answer),
}));

export const ConfirmStore = useConfirmStore;
export const ask = (options: ConfirmOptions) => useConfirmStore.getState().ask(options);
export const askConfirm = async (options: ConfirmOptions) => (await ask(options)) === 'confirm';

export function ConfirmDialog() {
  const { t } = useTranslation('common');
  const pending = useConfirmStore((s) => s.pending);
  const settle = useConfirmStore((s) => s.settle);
  const cancelRef = useRef<HTMLButtonElement>(null);
  // Whether the last input was a key: the engine shows the focus outline for a focus given by
  // code only when the element before had it, which a row picked by mouse then F8 has not.
  const byKey = useRef(false);
  useEffect(() => {
    const key = () => (byKey.current = true);
    const pointer = () => (byKey.current = false);
    window.addEventListener('keydown', key, true);
    window.addEventListener('pointerdown', pointer, true);
    return () => {
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('pointerdown', pointer, true);
    };
  }, []);
  useEffect(() => {
    const cancel = cancelRef.current;
    if (!pending || !cancel) return;
    // The dialog frame has focused it already, without the outline: focused anew, it shows.
    cancel.blur();
    cancel.focus({ focusVisible: byKey.current } as FocusOptions);
  }, [pending]);
  if (!pending) return null;
  const o = pending.options;
  return (
    <ModalDialog key={o.title + o.message} title={o.title} width={420} hideClose onClose={() => settle('cancel')}>
      <p className="z-confirm-message">{o.message}</p>
      <div className="z-row-end">
        <Button ref={cancelRef} onClick={() => settle('cancel')}>
          {o.cancelLabel ?? t('actions.cancel')}
        </Button>
        {o.altLabel && <Button onClick={() => settle('alt')}>{o.altLabel}</Button>}
        <Button variant={o.danger ? 'danger' : 'primary'} onClick={() => settle('confirm')}>
          {o.confirmLabel ?? t('actions.confirm')}
        </Button>
      </div>
    </ModalDialog>
  );
}
