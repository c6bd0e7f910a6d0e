// One-time hints ("zorva.hint.<name>" = "1" once dismissed). Unreadable storage counts as dismissed.

export function isHintDismissed(name: string): boolean {
  try {
    return globalThis.localStorage.getItem(`zorva.hint.${name}`) === '1';
  } catch {
    return true;
  }
}

export function dismissHint(name: string): void {
  try {
    globalThis.localStorage.setItem(`zorva.hint.${name}`, '1');
  } catch {
    /* a failed write is ignored */
  }
}
