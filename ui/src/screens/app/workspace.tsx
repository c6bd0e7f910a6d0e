// The unlocked page: the sidebar, the tab bar and the tabs' views, the first-run guide or the empty
// panel, and the page-wide dialogs.
import { lazy, memo, Suspense, useEffect, useRef, useState, type ComponentType } from 'react';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { firstRunDecision } from '../../core/app_keys';
import type { TabKind } from '../../core/saved_tabs';
import { useSettings } from '../../core/settings';
import { ConfirmDialog } from '../../widgets/confirm';
import { focusLost } from '../../widgets/overlay';
import { ToastHostView } from '../../widgets/toast_host';
import { AddVm } from '../dialogs/add_vm';
import { CommandPalette } from '../palette/command_palette';
import { FirstRunGuide } from '../settings/first_run_guide';
import { SettingsDialog } from '../settings/settings_dialog';
import { Sidebar } from '../sidebar/sidebar';
import { ScreenLock } from '../vault/screen_lock';
import { ShortcutsDialog } from '../shortcuts/shortcuts_dialog';
import { EmptyPanel } from './empty_panel';
import { focusBack, focusWhenReady, MAIN_CONTROL, WAITING_PLACE } from './tab_focus';
import { TabBar } from './tab_bar';

// The tab views and the dashboard are scripts of their own, loaded when first shown: the
// workspace with no tab open needs none of them.
const Dashboard = lazy(() => import('../dashboard/dashboard').then((m) => ({ default: m.Dashboard })));

/** The view each kind of tab shows. */
const TAB_VIEWS: Record<TabKind, ComponentType<{ tab: WorkspaceTab; active: boolean }>> = {
  terminal: lazy(() => import('../terminal/terminal_tab').then((m) => ({ default: m.TerminalTab }))),
  sftp: lazy(() => import('../files/sftp_view').then((m) => ({ default: m.SftpView }))),
  monitor: lazy(() => import('../monitor/monitor_tab').then((m) => ({ default: m.MonitorTab }))),
  db: lazy(() => import('../db/db_view').then((m) => ({ default: m.DbView }))),
};

/** One tab's view in its pane. Memoised: opening, closing or switching tabs, or one tab's status
 *  changing, re-renders only the panes whose tab record or activity changed, never every open
 *  tab (the store keeps an unchanged tab's record as it was). */
const TabPane = memo(function TabPane({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const View = TAB_VIEWS[tab.kind];
  return (
    <div className="z-tabpane" hidden={!active} data-tab-kind={tab.kind} data-tab-id={tab.tabId}>
      <Suspense fallback={null}>
        <View tab={tab} active={active} />
      </Suspense>
    </div>
  );
});

const paneOf = (tabId: string) =>
  Array.from(document.querySelectorAll<HTMLElement>('.z-tabpane')).find((el) => el.dataset.tabId === tabId);

/** The focus follows the active tab: a tab that opens, or is switched to (Ctrl+Tab, Alt+N, a
 *  click, closing the active tab), gets it, back on the control it last had in that tab or else
 *  on its main control once that is there and enabled. Closing another tab, which drops the
 *  focus of its close button, gives it to the active tab too. */
function useTabFocus(tabs: WorkspaceTab[], activeTabId: string | null, dashboardOpen: boolean) {
  const known = useRef<Set<string> | null>(null);
  const shown = useRef<string | null>(null);
  const waiting = useRef<() => void>(() => {});
  // The control each tab last had the focus on.
  const last = useRef(new Map<string, HTMLElement>());
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      const el = e.target instanceof HTMLElement ? e.target : null;
      const id = el?.closest<HTMLElement>('.z-tabpane')?.dataset.tabId;
      if (el && id) last.current.set(id, el);
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, []);
  useEffect(() => {
    const before = known.current;
    known.current = new Set(tabs.map((t) => t.tabId));
    for (const id of last.current.keys()) if (!known.current.has(id)) last.current.delete(id);
    const previous = shown.current;
    shown.current = activeTabId;
    if (!activeTabId || dashboardOpen) return;
    // Tabs already open when the workspace appears (restored before its script came) count as
    // opened, while nothing else has the focus.
    if (!before && !focusLost()) return;
    const opened = !before?.has(activeTabId);
    const closedOther = !!before && before.size > known.current.size && focusLost();
    if (!opened && previous === activeTabId && !closedOther) return;
    const tab = tabs.find((t) => t.tabId === activeTabId);
    const pane = paneOf(activeTabId);
    if (!tab || !pane) return;
    waiting.current();
    waiting.current = () => {};
    if (!opened && focusBack(last.current.get(activeTabId), pane)) return;
    waiting.current = focusWhenReady(pane, MAIN_CONTROL[tab.kind], WAITING_PLACE[tab.kind]);
  }, [tabs, activeTabId, dashboardOpen]);
  // Another tab, or the dashboard, ends the wait.
  useEffect(() => () => waiting.current(), [activeTabId, dashboardOpen]);
}

export function Workspace({ helpOpen, setHelpOpen }: { helpOpen: boolean; setHelpOpen: (v: boolean) => void }) {
  const tabs = useApp((s) => s.tabs);
  const activeTabId = useApp((s) => s.activeTabId);
  const dashboardOpen = useApp((s) => s.dashboardOpen);
  const paletteOpen = useApp((s) => s.paletteOpen);
  const settingsOpen = useApp((s) => s.settingsOpen);
  const screenLocked = useApp((s) => s.screenLocked);
  const projectsLoaded = useApp((s) => s.projectsLoaded);
  const projectCount = useApp((s) => s.projects.length);
  const onboardingDone = useSettings((s) => s.onboardingDone);
  const [guideShown, setGuideShown] = useState(false);
  // Opened from the guide, the dialog gives the focus back to the guide's next action.
  const [addVm, setAddVm] = useState<{ projectId: number; fromGuide: boolean } | null>(null);
  const setAddVmFor = (projectId: number) => setAddVm({ projectId, fromGuide: false });
  useTabFocus(tabs, activeTabId, dashboardOpen);

  useEffect(() => {
    const d = firstRunDecision({
      vaultStatus: 'unlocked',
      onboardingDone,
      projectsLoaded,
      projectCount,
      tabCount: tabs.length,
      guideShown,
    });
    if (d === 'show') setGuideShown(true);
    else if (d === 'markDone') useSettings.getState().update({ onboardingDone: true });
  }, [onboardingDone, projectsLoaded, projectCount, tabs.length, guideShown]);

  useEffect(() => {
    if (tabs.length > 0 && guideShown) setGuideShown(false);
  }, [tabs.length, guideShown]);

  return (
    <>
      <div className="z-app">
        <Sidebar onAddVm={setAddVmFor} />
        <main className="z-main">
          <TabBar />
          <div className="z-content">
            {tabs.map((tab) => (
              <TabPane key={tab.tabId} tab={tab} active={tab.tabId === activeTabId && !dashboardOpen} />
            ))}
            {dashboardOpen && (
              <Suspense fallback={null}>
                <Dashboard onClose={() => useApp.getState().setDashboardOpen(false)} />
              </Suspense>
            )}
            {tabs.length === 0 && !dashboardOpen &&
              // Once on, the guide stays until a tab opens or it is skipped, even after its last
              // step marked it done.
              (guideShown ? (
                <FirstRunGuide
                  onSkip={() => {
                    useSettings.getState().update({ onboardingDone: true });
                    setGuideShown(false);
                  }}
                  onAddVm={(projectId) => setAddVm({ projectId, fromGuide: true })}
                />
              ) : (
                <EmptyPanel onAddVm={setAddVmFor} />
              ))}
          </div>
        </main>
      </div>
      {addVm && (
        <AddVm
          projectId={addVm.projectId}
          onClose={() => setAddVm(null)}
          returnFocus={addVm.fromGuide ? () => document.querySelector<HTMLElement>('[data-guide-action]') : undefined}
        />
      )}
      {paletteOpen && (
        <CommandPalette onClose={() => useApp.getState().setPaletteOpen(false)} onShortcuts={() => setHelpOpen(true)} />
      )}
      {helpOpen && <ShortcutsDialog onClose={() => setHelpOpen(false)} />}
      {settingsOpen && <SettingsDialog onClose={() => useApp.getState().setSettingsOpen(false)} />}
      {screenLocked && <ScreenLock />}
      <ToastHostView />
      <ConfirmDialog />
    </>
  );
}
