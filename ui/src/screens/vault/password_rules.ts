// Local checks of a new master password, before anything reaches the core. Pure.

export const MIN_PASSWORD_LENGTH = 8;

/** 'tooShort' or 'mismatch' (the key of the error text), or null when the pair is acceptable.
 *  Length counts UTF-16 code units, as the page stores strings. */
export function checkNewPassword(password: string, confirmation: string): 'tooShort' | 'mismatch' | null {
  if (password.length < MIN_PASSWORD_LENGTH) return 'tooShort';
  if (password !== confirmation) return 'mismatch';
  return null;
}
