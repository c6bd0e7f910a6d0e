import { describe, expect, it } from 'vitest';
import { matchShortcut } from '../src/core/shortcuts';

const key = (k: string, mods = '', code = '') => ({
  key: k,
  code,
  ctrlKey: mods.includes('c'),
  shiftKey: mods.includes('s'),
  altKey: mods.includes('a'),
});

describe('matchShortcut', () => {
  it.each([
    ['Ctrl+K outside a terminal', key('k', 'c'), false, 'palette'],
    ['Ctrl+K inside a terminal', key('k', 'c'), true, null],
    ['Ctrl+Shift+P inside a terminal', key('P', 'cs'), true, 'palette'],
    ['Ctrl+Alt+K', key('k', 'ca'), false, null],
    ['Ctrl+Tab', key('Tab', 'c'), true, 'next-tab'],
    ['Ctrl+Shift+Tab', key('Tab', 'cs'), false, 'prev-tab'],
    // The window's engine names Tab with Shift "Unidentified"; its code still says Tab.
    ['Ctrl+Shift+Tab as the window sends it', key('Unidentified', 'cs', 'Tab'), true, 'prev-tab'],
    ['an unidentified key with Ctrl', key('Unidentified', 'c', 'KeyQ'), false, null],
    ['Alt+Shift+3 (key is #)', key('#', 'as', 'Digit3'), false, { jumpTo: 2 }],
    ['Alt+1 on another layout', key('&', 'a', 'Digit1'), true, { jumpTo: 0 }],
    ['Ctrl+Alt+1', key('1', 'ca', 'Digit1'), false, null],
    ['Alt+0', key('0', 'a', 'Digit0'), false, null],
    ['Ctrl+Shift+W', key('W', 'cs'), true, 'close-tab'],
    ['Ctrl+/', key('/', 'c'), false, 'help'],
    ['Ctrl+/ inside a terminal', key('/', 'c'), true, null],
    ['Ctrl+/ with Shift', key('/', 'cs'), false, null],
    ['Ctrl+Shift+C', key('C', 'cs'), true, 'terminal-copy'],
    ['Ctrl+Shift+V', key('V', 'cs'), false, 'terminal-paste'],
    ['plain p', key('p'), false, null],
  ])('%s', (_, e, inTerminal, want) => expect(matchShortcut(e, inTerminal)).toEqual(want));
});
