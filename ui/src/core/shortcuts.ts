// The page-wide keyboard shortcuts: one table, one matcher. The root acts on the answer; the
// terminal uses it to keep its copy and paste keys from the shell. Pure.

export type ShortcutAction =
  | 'palette' | 'next-tab' | 'prev-tab' | 'close-tab' | 'help' | 'terminal-copy' | 'terminal-paste'
  | { jumpTo: number };

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface ShortcutRow {
  keys: string;
  actionKey: 'palette' | 'nextPrevTab' | 'jumpToTab' | 'closeTab' | 'help' | 'terminalCopy' | 'terminalPaste';
  inTerminal: boolean;
  match: (e: KeyLike, key: string) => ShortcutAction | null;
}

export const ShortcutTable: readonly ShortcutRow[] = [
  { keys: 'Ctrl+Shift+P', actionKey: 'palette', inTerminal: true, match: (e, k) => (e.ctrlKey && e.shiftKey && k === 'p' ? 'palette' : null) },
  { keys: 'Ctrl+K', actionKey: 'palette', inTerminal: false, match: (e, k) => (e.ctrlKey && !e.shiftKey && !e.altKey && k === 'k' ? 'palette' : null) },
  { keys: 'Ctrl+Tab / Ctrl+Shift+Tab', actionKey: 'nextPrevTab', inTerminal: true, match: (e, k) => (e.ctrlKey && k === 'tab' ? (e.shiftKey ? 'prev-tab' : 'next-tab') : null) },
  {
    keys: 'Alt+1 … Alt+9', actionKey: 'jumpToTab', inTerminal: true,
    match: (e) => {
      const m = /^Digit([1-9])$/.exec(e.code);
      return e.altKey && !e.ctrlKey && m ? { jumpTo: Number(m[1]) - 1 } : null;
    },
  },
  { keys: 'Ctrl+Shift+W', actionKey: 'closeTab', inTerminal: true, match: (e, k) => (e.ctrlKey && e.shiftKey && k === 'w' ? 'close-tab' : null) },
  { keys: 'Ctrl+/', actionKey: 'help', inTerminal: false, match: (e, k) => (e.ctrlKey && !e.shiftKey && k === '/' ? 'help' : null) },
  { keys: 'Ctrl+Shift+C', actionKey: 'terminalCopy', inTerminal: true, match: (e, k) => (e.ctrlKey && e.shiftKey && k === 'c' ? 'terminal-copy' : null) },
  { keys: 'Ctrl+Shift+V', actionKey: 'terminalPaste', inTerminal: true, match: (e, k) => (e.ctrlKey && e.shiftKey && k === 'v' ? 'terminal-paste' : null) },
];

/** Whether the focused element lies inside a terminal emulator's element. */
export function focusInTerminal(doc: Document = document): boolean {
  const el = doc.activeElement;
  return !!el && typeof el.closest === 'function' && el.closest('.xterm') !== null;
}

/** Whether the key is Tab: the engine names Tab with Shift held (the desktop's "left tab")
 *  "Unidentified", so its physical key decides then. */
export function isTabKey(e: Pick<KeyLike, 'key' | 'code'>): boolean {
  return e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
}

export function matchShortcut(e: KeyLike, inTerminal: boolean = focusInTerminal()): ShortcutAction | null {
  const key = isTabKey(e) ? 'tab' : (e.key ?? '').toLowerCase();
  for (const row of ShortcutTable) {
    if (inTerminal && !row.inTerminal) continue;
    const a = row.match(e, key);
    if (a) return a;
  }
  return null;
}

/** The file-browser keys the shortcuts dialog lists (fixed texts). */
export const FileBrowserKeys: readonly [string, string][] = [
  ['moveOpenUp', '↑ ↓ · Enter · Backspace'],
  ['extendSelection', 'Shift+↑ ↓ · Shift+Click'],
  ['selectAllInvert', 'Ctrl+A · *'],
  ['selectByMask', '+'],
  ['tickAndStepDown', 'Insert'],
  ['dragBox', 'Click empty space and drag'],
  ['sendToOtherSide', 'F5'],
  ['renameNewDelete', 'F2 · F7 · F8'],
  ['refreshClearFilter', 'Ctrl+R · Esc'],
  ['backForward', 'Alt+← · Alt+→'],
  ['dragSelection', 'Drag from a selected row'],
];
