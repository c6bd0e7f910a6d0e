// The page's top-level view: the vault gate while locked, else the workspace with its tabs, and
// the page-wide wiring (start-up, alert count, window geometry, shortcuts, auto-lock, saved tabs).
import { memo, useEffect, useRef, useState, type ComponentType } from 'react';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { firstRunDecision, handleGlobalKey } from '../../core/app_keys';
import { startAutoLock } from '../../core/auto_lock';
import { subscribe } from '../../core/events';
import { restoreGeometry, trackGeometry } from '../../core/geometry';
import { saveTabs, type TabKind } from '../../core/saved_tabs';
import { useSettings } from '../../core/settings';
import { focusInTerminal } from '../../core/shortcuts';
import { ConfirmDialog } from '../../widgets/confirm';
import { installPageTabCycle, isOverlayOpen } from '../../widgets/overlay';
import { ToastHostView } from '../../widgets/toast_host';
import { DbView } from '../db/db_view';
import { Dashboard } from '../dashboard/dashboard';
import { AddVm } from '../dialogs/add_vm';
import { SftpView } from '../files/sftp_view';
import { MonitorTab } from '../monitor/monitor_tab';
import { CommandPalette } from '../palette/command_palette';
import { FirstRunGuide } from '../settings/first_run_guide';
import { SettingsDialog } from '../settings/settings_dialog';
import { Sidebar } from '../sidebar/sidebar';
import { ScreenLock } from '../vault/screen_lock';
import { VaultGate } from '../vault/vault_gate';
import { ShortcutsDialog } from '../shortcuts/shortcuts_dialog';
import { TerminalOutputRouter } from '../terminal/output_router';
import { TerminalTab } from '../terminal/terminal_tab';
import { EmptyPanel } from './empty_panel';
import { focusWhenReady, MAIN_CONTROL } from './tab_focus';
import { TabBar } from './tab_bar';

/** The view each kind of tab shows. */
const TAB_VIEWS: Record<TabKind, ComponentType<{ tab: WorkspaceTab; active: boolean }>> = {
  terminal: TerminalTab,
  sftp: SftpView,
  monitor: MonitorTab,
  db: DbView,
};

/** One tab's view in its pane. Memoised: opening, closing or switching tabs, or one tab's status
 *  changing, re-renders only the panes whose tab record or activity changed, never every open
 *  tab (the store keeps an unchanged tab's record as it was). */
const TabPane = memo(function TabPane({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const View = TAB_VIEWS[tab.kind];
  return (
    <div className="z-tabpane" hidden={!active} data-tab-kind={tab.kind} data-tab-id={tab.tabId}>
      <View tab={tab} active={active} />
    </div>
  );
});

/** Runs once per page: start-up, the alert count, window geometry. */
function usePageStart() {
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    TerminalOutputRouter.install();
    void useApp.getState().init();
    const end = subscribe({ 'monitor-event-count': (n) => useApp.getState().setAlertCount(Number(n) || 0) });
    void restoreGeometry();
    const stopTracking = trackGeometry();
    const stopTabCycle = installPageTabCycle();
    return () => {
      void end();
      stopTracking();
      stopTabCycle();
    };
  }, []);
}

function useGlobalKeys(openHelp: () => void) {
  const help = useRef(openHelp);
  help.current = openHelp;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const taken = handleGlobalKey(e, {
        state: useApp.getState(),
        overlayOpen: isOverlayOpen(),
        inTerminal: focusInTerminal(),
        openHelp: () => help.current(),
      });
      if (taken) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}

function useAutoLock() {
  const status = useApp((s) => s.vaultStatus);
  const minutes = useSettings((s) => s.autoLockMinutes);
  useEffect(() => {
    if (status !== 'unlocked') return;
    return startAutoLock(minutes, () => useApp.getState().screenLocked, () => useApp.getState().lockScreen());
  }, [status, minutes]);
}

/** The one-time restore check and, after it, saving the open tabs on every change. */
function useSessionTabs() {
  const status = useApp((s) => s.vaultStatus);
  const loaded = useApp((s) => s.projectsLoaded);
  const tabs = useApp((s) => s.tabs);
  const active = useApp((s) => s.activeTabId);
  const expanded = useApp((s) => s.expandedProjects);
  const checked = useApp((s) => s.restoreChecked);
  useEffect(() => {
    if (status === 'unlocked' && loaded) void useApp.getState().runRestoreCheck(useSettings.getState().restoreTabs);
  }, [status, loaded]);
  useEffect(() => {
    if (status === 'unlocked' && checked) saveTabs(tabs, active, expanded);
  }, [status, checked, tabs, active, expanded]);
}

export function AppRoot() {
  const status = useApp((s) => s.vaultStatus);
  const [helpOpen, setHelpOpen] = useState(false);
  usePageStart();
  useGlobalKeys(() => setHelpOpen(true));
  useAutoLock();
  useSessionTabs();

  if (status !== 'unlocked') {
    return (
      <>
        <VaultGate />
        <ToastHostView />
        <ConfirmDialog />
      </>
    );
  }
  return <Workspace helpOpen={helpOpen} setHelpOpen={setHelpOpen} />;
}

/** A tab that opens as the active one gets its main control's focus once that is there. */
function useFocusOpenedTab(tabs: WorkspaceTab[], activeTabId: string | null, dashboardOpen: boolean) {
  const known = useRef<Set<string> | null>(null);
  const waiting = useRef<() => void>(() => {});
  useEffect(() => {
    const before = known.current;
    known.current = new Set(tabs.map((t) => t.tabId));
    // A switch to a tab that was already open keeps the focus as it is.
    if (!before || !activeTabId || before.has(activeTabId) || dashboardOpen) return;
    const tab = tabs.find((t) => t.tabId === activeTabId);
    const pane = Array.from(document.querySelectorAll<HTMLElement>('.z-tabpane')).find((el) => el.dataset.tabId === activeTabId);
    if (!tab || !pane) return;
    waiting.current();
    waiting.current = focusWhenReady(pane, MAIN_CONTROL[tab.kind]);
  }, [tabs, activeTabId, dashboardOpen]);
  // Another tab, or the dashboard, ends the wait.
  useEffect(() => () => waiting.current(), [activeTabId, dashboardOpen]);
}

function Workspace({ helpOpen, setHelpOpen }: { helpOpen: boolean; setHelpOpen: (v: boolean) => void }) {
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
  useFocusOpenedTab(tabs, activeTabId, dashboardOpen);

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
            {dashboardOpen && <Dashboard onClose={() => useApp.getState().setDashboardOpen(false)} />}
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
