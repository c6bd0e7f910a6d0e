// What a page-wide shortcut does to the application state (the root's capture-phase handler).
import { matchShortcut, type KeyLike, type ShortcutAction } from './shortcuts';
import type { AppState } from './app_store';

export interface KeyContext {
  state: AppState;
  overlayOpen: boolean;
  inTerminal: boolean;
  openHelp: () => void;
}

/** Acts on a key press; answers true when the event was taken (default prevented by the caller). */
export function handleGlobalKey(e: KeyLike, ctx: KeyContext): boolean {
  const action: ShortcutAction | null = matchShortcut(e, ctx.inTerminal);
  if (!action || action === 'terminal-copy' || action === 'terminal-paste') return false;
  const s = ctx.state;
  if (s.vaultStatus !== 'unlocked' || s.screenLocked) return false;
  if (ctx.overlayOpen && action !== 'palette') return false;
  const { tabs, activeTabId } = s;
  const idx = tabs.findIndex((t) => t.tabId === activeTabId);
  if (typeof action === 'object') {
    if (action.jumpTo < tabs.length) s.setActiveTab(tabs[action.jumpTo].tabId);
    return true;
  }
  switch (action) {
    case 'palette':
      s.setPaletteOpen(!s.paletteOpen);
      break;
    case 'help':
      ctx.openHelp();
      break;
    case 'close-tab':
      if (activeTabId) void s.closeTab(activeTabId);
      break;
    case 'next-tab':
    case 'prev-tab':
      if (tabs.length > 0) {
        const step = action === 'next-tab' ? 1 : -1;
        const from = idx < 0 ? 0 : idx;
        s.setActiveTab(tabs[(from + step + tabs.length) % tabs.length].tabId);
      }
      break;
  }
  return true;
}

/** The first-run guide decision: show it, mark it unnecessary, or leave things as they are. */
export function firstRunDecision(p: {
  vaultStatus: string;
  onboardingDone: boolean;
  projectsLoaded: boolean;
  projectCount: number;
  tabCount: number;
  guideShown: boolean;
}): 'show' | 'markDone' | 'none' {
  if (p.vaultStatus !== 'unlocked' || p.onboardingDone || !p.projectsLoaded) return 'none';
  if (p.projectCount === 0 && p.tabCount === 0) return 'show';
  if (p.projectCount > 0 && !p.guideShown) return 'markDone';
  return 'none';
}
