// Where the screens of other families plug into the application root. Each entry stays empty
// until its screen exists; the root then simply leaves that place blank.
import type { ComponentType } from 'react';
import type { WorkspaceTab } from '../../core/app_store';
import type { TabKind } from '../../core/saved_tabs';
import { DbView } from '../db/db_view';
import { AddVm } from '../dialogs/add_vm';
import { AlertCenter } from '../dashboard/alert_center';
import { Dashboard } from '../dashboard/dashboard';
import { SftpView } from '../files/sftp_view';
import { MonitorTab } from '../monitor/monitor_tab';
import { CommandPalette } from '../palette/command_palette';
import { ReportDialog } from '../report/report_dialog';
import { FirstRunGuide } from '../settings/first_run_guide';
import { SettingsDialog } from '../settings/settings_dialog';
import { Sidebar } from '../sidebar/sidebar';
import { TerminalTab } from '../terminal/terminal_tab';

export interface TabViewProps {
  tab: WorkspaceTab;
  active: boolean;
}

export const slots: {
  Sidebar: ComponentType<{ onAddVm: (projectId: number) => void }> | null;
  Dashboard: ComponentType<{ onClose: () => void }> | null;
  Onboarding: ComponentType<{ onSkip: () => void; onAddVm: (projectId: number) => void }> | null;
  CommandPalette: ComponentType<{ onClose: () => void; onShortcuts: () => void }> | null;
  Settings: ComponentType<{ onClose: () => void }> | null;
  AddVm: ComponentType<{ projectId: number; onClose: () => void; returnFocus?: () => HTMLElement | null }> | null;
  AlertCenter: ComponentType<{ onClose: () => void }> | null;
  ReportDialog: ComponentType<{ onClose: () => void }> | null;
  tabViews: Partial<Record<TabKind, ComponentType<TabViewProps>>>;
} = {
  Sidebar,
  Dashboard,
  Onboarding: FirstRunGuide,
  CommandPalette,
  Settings: SettingsDialog,
  AddVm,
  AlertCenter,
  ReportDialog,
  tabViews: { terminal: TerminalTab, sftp: SftpView, monitor: MonitorTab, db: DbView },
};
