// The view of the toast queue: bottom right, newest at the bottom.
import { AlertCircle, CheckCircle2, Info, X } from 'lucide-react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { useToastQueue } from '../core/toasts';

export function ToastHostView() {
  const { t } = useTranslation('misc');
  const toasts = useToastQueue((s) => s.toasts);
  const dismiss = useToastQueue((s) => s.dismiss);
  if (toasts.length === 0) return null;
  return createPortal(
    <div className="z-toasts">
      {toasts.map((toast) => (
        <div key={toast.id} role="status" className={`z-toast z-toast-${toast.kind}`}>
          {toast.kind === 'success' ? <CheckCircle2 size={15} /> : toast.kind === 'error' ? <AlertCircle size={15} /> : <Info size={15} />}
          <span className="z-toast-msg">{toast.message}</span>
          {toast.action && (
            <button
              type="button"
              className="z-toast-action"
              onClick={() => {
                toast.action!.onClick();
                dismiss(toast.id);
              }}
            >
              {toast.action.label}
            </button>
          )}
          <button type="button" className="z-toast-close" aria-label={t('toastHost.dismiss')} onClick={() => dismiss(toast.id)}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
