// The terminal's colour sets by resolved theme. The dark set names only three colours; the
// widget's own defaults fill the rest.
import type { ITheme } from '@xterm/xterm';

export const TERMINAL_FONT = "'Cascadia Mono', 'Consolas', monospace";

export const terminalThemes: Record<'dark' | 'light', ITheme> = {
  dark: { background: '#0f172a', foreground: '#e2e8f0', cursor: '#38bdf8' },
  light: {
    background: '#ffffff',
    foreground: '#0f172a',
    cursor: '#0369a1',
    cursorAccent: '#ffffff',
    selectionBackground: '#bae6fd',
    selectionForeground: '#0f172a',
    black: '#1e293b',
    red: '#b91c1c',
    green: '#166534',
    yellow: '#a16207',
    blue: '#1d4ed8',
    magenta: '#a21caf',
    cyan: '#155e75',
    white: '#475569',
    brightBlack: '#64748b',
    brightRed: '#dc2626',
    brightGreen: '#15803d',
    brightYellow: '#b45309',
    brightBlue: '#2563eb',
    brightMagenta: '#c026d3',
    brightCyan: '#0e7490',
    brightWhite: '#0f172a',
  },
};

/** Character codes of a binary input string masked to bytes. */
export function binaryToBytes(data: string): Uint8Array {
  const out = new Uint8Array(data.length);
  for (let i = 0; i < data.length; i++) out[i] = data.charCodeAt(i) & 0xff;
  return out;
}

/** Whether a failure text calls for the host-key panel (exact, case-sensitive). */
export const isHostKeyError = (text: string | undefined) => !!text && text.includes('host key');
