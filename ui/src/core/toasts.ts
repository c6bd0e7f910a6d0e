// The page-wide toast queue and `notify`. Not persisted; page thread only.
import { create } from 'zustand';
import { errorText } from './errors';

export type ToastKind = 'success' | 'info' | 'error';
export interface ToastAction {
  label: string;
  onClick: () => void;
}
export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  action?: ToastAction;
}

interface ToastState {
  toasts: Toast[];
  push: (toast: Omit<Toast, 'id'>, durationMs: number) => number;
  dismiss: (id: number) => void;
}

let nextId = 1;

export const useToastQueue = create<ToastState>((set) => ({
  toasts: [],
  push: (toast, durationMs) => {
    const id = nextId++;
    set((s) => ({ toasts: [...s.toasts, { ...toast, id }] }));
    setTimeout(() => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })), durationMs);
    return id;
  },
  dismiss: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
}));

export const ToastQueue = {
  push: (toast: Omit<Toast, 'id'>, durationMs: number) => useToastQueue.getState().push(toast, durationMs),
  dismiss: (id: number) => useToastQueue.getState().dismiss(id),
  get toasts() {
    return useToastQueue.getState().toasts;
  },
};

export const notify = {
  success: (message: string, action?: ToastAction) =>
    ToastQueue.push({ kind: 'success', message, action }, 4000),
  info: (message: string, action?: ToastAction) => ToastQueue.push({ kind: 'info', message, action }, 4000),
  error: (failure: unknown, action?: ToastAction) =>
    ToastQueue.push({ kind: 'error', message: errorText(failure), action }, 8000),
};
