// The page's top-level view: the vault gate while locked, else the workspace with its tabs, and
// the page-wide wiring (start-up, alert count, window geometry, shortcuts, auto-lock, saved tabs).
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useApp } from '../../core/app_store';
import { handleGlobalKey } from '../../core/app_keys';
import { startAutoLock } from '../../core/auto_lock';
import { subscribe } from '../../core/events';
import { restoreGeometry, trackGeometry } from '../../core/geometry';
import { saveTabs } from '../../core/saved_tabs';
import { useSettings } from '../../core/settings';
import { focusInTerminal } from '../../core/shortcuts';
import { ConfirmDialog } from '../../widgets/confirm';
import { installPageTabCycle, isOverlayOpen } from '../../widgets/overlay';
import { ToastHostView } from '../../widgets/toast_host';
import { VaultGate } from '../vault/vault_gate';
import { TerminalOutputRouter } from '../terminal/output_router';

// The workspace is a script of its own: the vault gate, which every start shows first, needs none
// of it. It is fetched once the gate is drawn, so a vault that opens by itself finds it there.
const loadWorkspace = () => import('./workspace');
const Workspace = lazy(() => loadWorkspace().then((m) => ({ default: m.Workspace })));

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
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Two frames: the gate is on screen before the workspace's script is parsed.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => void loadWorkspace());
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  if (status !== 'unlocked') {
    return (
      <>
        <VaultGate />
        <ToastHostView />
        <ConfirmDialog />
      </>
    );
  }
  return (
    // Until it is there, the gate's empty backdrop stays.
    <Suspense fallback={<div className="z-gate" />}>
      <Workspace helpOpen={helpOpen} setHelpOpen={setHelpOpen} />
    </Suspense>
  );
}

