// Where the screens of other families plug into the application root. Each entry stays empty
// until its screen exists; the root then simply leaves that place blank.
import type { ComponentType } from 'react';
import type { WorkspaceTab } from '../../core/app_store';
import type { TabKind } from '../../core/saved_tabs';

export interface TabViewProps {
  tab: WorkspaceTab;
  active: boolean;
}

export const slots: {
  Sidebar: ComponentType | null;
  Dashboard: ComponentType | null;
  Onboarding: ComponentType<{ onSkip: () => void; onAddVm: (projectId: number) => void }> | null;
  CommandPalette: ComponentType<{ onClose: () => void; onShortcuts: () => void }> | null;
  Settings: ComponentType<{ onClose: () => void }> | null;
  AddVm: ComponentType<{ projectId: number; onClose: () => void }> | null;
  tabViews: Partial<Record<TabKind, ComponentType<TabViewProps>>>;
} = {
  Sidebar: null,
  Dashboard: null,
  Onboarding: null,
  CommandPalette: null,
  Settings: null,
  AddVm: null,
  tabViews: {},
};
