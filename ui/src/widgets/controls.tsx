// Buttons and form fields with the page's one look. Page thread only.
import { useState, type ButtonHTMLAttributes, type ComponentProps, type ReactNode, type Ref } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'md' | 'sm';
  icon?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

const cx = (...parts: (string | false | undefined)[]) => parts.filter(Boolean).join(' ');

export function Button({ variant = 'secondary', size = 'md', icon, className, type = 'button', children, disabled, onClick, onFocus, onBlur, ...rest }: ButtonProps) {
  // A button that becomes disabled while it holds the focus ("Scan this VM" while it runs, "Start
  // monitoring") would drop the focus to the page start, where the next Tab or arrow finds
  // nothing: it keeps the focus and says it is disabled, ignoring its clicks, until the focus
  // leaves it, and is disabled outright from then on.
  const [focused, setFocused] = useState(false);
  const held = !!disabled && focused;
  return (
    <button
      type={type}
      className={cx('z-btn', `z-btn-${variant}`, `z-btn-${size}`, className)}
      disabled={disabled && !held}
      aria-disabled={held || undefined}
      onClick={(e) => {
        if (held) e.preventDefault();
        else onClick?.(e);
      }}
      onFocus={(e) => {
        setFocused(true);
        onFocus?.(e);
      }}
      onBlur={(e) => {
        setFocused(false);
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
