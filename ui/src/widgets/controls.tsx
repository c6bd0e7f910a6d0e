// Buttons and form fields with the page's one look. Page thread only.
import { useCallback, useLayoutEffect, useRef, type ButtonHTMLAttributes, type ComponentProps, type ReactNode, type Ref } from 'react';
import { focusLost } from './overlay';

export type ButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'md' | 'sm';
  icon?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

const cx = (...parts: (string | false | undefined)[]) => parts.filter(Boolean).join(' ');

/** A button that its own click disables while the work runs ("Scan this VM", "Start
 *  monitoring") loses the focus to the page start, where the next Tab or arrow finds nothing:
 *  once enabled again, it takes the focus back, unless the focus went somewhere meanwhile. */
function useFocusBackWhenEnabled(disabled: boolean | undefined) {
  const el = useRef<HTMLButtonElement | null>(null);
  // Set by a click while the button held the focus; cleared by a blur of the enabled button
  // (the focus moved on) and once enabled again.
  const armed = useRef(false);
  useLayoutEffect(() => {
    if (disabled || !armed.current) return;
    armed.current = false;
    if (focusLost()) el.current?.focus();
  }, [disabled]);
  return {
    el,
    onClick: () => {
      armed.current = document.activeElement === el.current;
    },
    onBlur: () => {
      if (!el.current?.disabled) armed.current = false;
    },
  };
}

export function Button({ variant = 'secondary', size = 'md', icon, className, type = 'button', children, ref, onClick, onBlur, ...rest }: ButtonProps) {
  const back = useFocusBackWhenEnabled(rest.disabled);
  const own = back.el;
  const setRef = useCallback(
    (node: HTMLButtonElement | null) => {
      own.current = node;
      if (typeof ref === 'function') ref(node);
      else if (ref) ref.current = node;
    },
    [own, ref],
  );
  return (
    <button
      ref={setRef}
      type={type}
      className={cx('z-btn', `z-btn-${variant}`, `z-btn-${size}`, className)}
      onClick={(e) => {
        back.onClick();
        onClick?.(e);
      }}
      onBlur={(e) => {
        back.onBlur();
        onBlur?.(e);
      }}
      {...rest}
    >
      {icon}
      {children}
    </button>
  );
}

/** The attributes of a control whose text alternates between `shown` and `other` (with the
 *  class z-keep-width): it keeps the width of the wider of the two. */
export const keepWidth = (shown: string, other: string) => ({ 'data-shown': shown, 'data-alt': other });

export function TextInput({ className, ...rest }: ComponentProps<'input'>) {
  return <input className={cx('z-field', className)} {...rest} />;
}

export function Select({ className, ...rest }: ComponentProps<'select'>) {
  return <select className={cx('z-field', className)} {...rest} />;
}

export function TextArea({ className, ...rest }: ComponentProps<'textarea'>) {
  return <textarea className={cx('z-field', className)} {...rest} />;
}

export function FieldLabel({ children, htmlFor }: { children: ReactNode; htmlFor?: string }) {
  return (
    <label className="z-label" htmlFor={htmlFor}>
      {children}
    </label>
  );
}

export function ErrorBox({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <div className="z-box z-box-error" role="alert">
      {text}
    </div>
  );
}

/** The end of a dialog's form: its error box, then the cancel and the submit button, whose
 *  label says when the form is busy. */
export function FormFooter(props: {
  error: string | null | undefined;
  cancelLabel: string;
  onCancel: () => void;
  submitLabel: string;
  busyLabel: string;
  busy: boolean;
  disabled: boolean;
}) {
  return (
    <>
      <ErrorBox text={props.error} />
      <div className="z-row-end">
        <Button onClick={props.onCancel}>{props.cancelLabel}</Button>
        <Button type="submit" variant="primary" disabled={props.disabled}>
          {props.busy ? props.busyLabel : props.submitLabel}
        </Button>
      </div>
    </>
  );
}
