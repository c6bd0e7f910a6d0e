import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { useToastQueue } from '../src/core/toasts';
import { VaultGate } from '../src/screens/vault/vault_gate';
import { ScreenLock } from '../src/screens/vault/screen_lock';
import { ChangePasswordDialog } from '../src/screens/vault/change_password';

let calls: { cmd: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

beforeEach(() => {
  calls = [];
  answers = {};
  setBackend({
    async send(c: Call) {
      if (c.kind !== 'invoke') return { ok: true, value: null };
      calls.push({ cmd: c.cmd, args: c.args });
      try {
        return { ok: true, value: (answers[c.cmd]?.(c.args) ?? null) as unknown };
      } catch (e) {
        return { ok: false, error: String(e) };
      }
    },
  });
  useToastQueue.setState({ toasts: [] });
});
afterEach(() => {
  cleanup();
  setBackend(null);
});

const wrap = (node: React.ReactNode) => render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
const alertText = (text: string) => waitFor(() => expect(screen.getByRole('alert').textContent).toBe(text));

describe('vault gate', () => {
  it.each([
    [null, 'Loading…'],
    ['database is locked', 'Loading…database is locked'],
  ])('shows Loading… while the status is unknown (error %s)', (error, text) => {
    useApp.setState({ vaultStatus: 'unknown', error });
    wrap(<VaultGate />);
    expect(screen.getByTestId('vault-gate').textContent).toBe(text);
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it.each([
    ['1234567', '1234567', 'Master password must be at least 8 characters.'],
    ['12345678', '12345679', 'Passwords do not match.'],
    ['pässwörd', 'pässwörd', null],
  ])('create with %j / %j', async (pw, confirm, error) => {
    useApp.setState({ vaultStatus: 'uninitialized', error: null, vaultBusy: false });
    wrap(<VaultGate />);
    const button = screen.getByRole('button', { name: 'Create vault' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Master password'), { target: { value: pw } });
    fireEvent.change(screen.getByLabelText('Confirm password'), { target: { value: confirm } });
    fireEvent.click(button);
    if (error) {
      await alertText(error);
      expect(calls).toEqual([]);
    } else {
      await waitFor(() => expect(useApp.getState().vaultStatus).toBe('unlocked'));
      expect(calls[0]).toEqual({ cmd: 'vault_setup', args: { masterPassword: pw } });
    }
  });

  it('unlock shows the core refusal and keeps the typed password', async () => {
    useApp.setState({ vaultStatus: 'locked', error: null, vaultBusy: false });
    answers.vault_unlock = () => { throw 'wrong master password'; };
    wrap(<VaultGate />);
    fireEvent.change(screen.getByLabelText('Master password'), { target: { value: 'guess' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await alertText('wrong master password');
    expect((screen.getByLabelText('Master password') as HTMLInputElement).value).toBe('guess');
  });
});

describe('screen lock', () => {
  it('refuses a wrong password, then unlocks the screen with the right one', async () => {
    useApp.setState({ vaultStatus: 'unlocked', screenLocked: true });
    answers.vault_verify_password = (a) => a.masterPassword === 'right-password';
    wrap(<ScreenLock />);
    const input = screen.getByPlaceholderText('Master password');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'nope' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await alertText('Wrong master password.');
    fireEvent.change(input, { target: { value: 'right-password' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(useApp.getState().screenLocked).toBe(false));
  });

  it('takes the focus back when it leaves the card', () => {
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    useApp.setState({ vaultStatus: 'unlocked', screenLocked: true });
    wrap(<ScreenLock />);
    outside.focus();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Master password'));
    outside.remove();
  });
});

describe('change password', () => {
  const fill = (cur: string, next: string, confirm: string) => {
    fireEvent.change(screen.getByLabelText('Current password'), { target: { value: cur } });
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: next } });
    fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: confirm } });
    fireEvent.click(screen.getByRole('button', { name: 'Change password' }));
  };

  it.each([
    ['short', ['old-password', 'short', 'short'], 'New password must be at least 8 characters.'],
    ['mismatch', ['old-password', 'new-password', 'new-passw0rd'], 'New passwords do not match.'],
  ])('%s is refused locally', async (_, [a, b, c], error) => {
    wrap(<ChangePasswordDialog onClose={() => {}} />);
    fill(a, b, c);
    await alertText(error);
    expect(calls).toEqual([]);
  });

  it('shows the core failure, then the done state after success', async () => {
    let fail = true;
    answers.vault_change_password = () => { if (fail) throw 'wrong master password'; return null; };
    wrap(<ChangePasswordDialog onClose={() => {}} />);
    fill('bad-password', 'new-password', 'new-password');
    await alertText('wrong master password');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Change password' }));
    expect((await screen.findByRole('status')).textContent).toBe('Master password changed. Use the new one at the next unlock.');
    expect(calls.at(-1)).toEqual({ cmd: 'vault_change_password', args: { currentPassword: 'bad-password', newPassword: 'new-password' } });
    expect(screen.queryByLabelText('Current password')).toBeNull();
    expect(useToastQueue.getState().toasts.map((t) => t.message)).toEqual(['Master password changed']);
  });
});
