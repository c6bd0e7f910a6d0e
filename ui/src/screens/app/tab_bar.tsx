// The 36 px strip of workspace tabs and the tab menu.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { Activity, Database, Folder, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp, type WorkspaceTab } from '../../core/app_store';
import { ContextMenu, type ContextMenuItem } from '../../widgets/context_menu';
import { CutText } from '../../widgets/cut_text';
import { IconButton } from '../../widgets/icon_button';

const dotColour = (tab: WorkspaceTab) =>
  tab.status === 'connected' ? 'var(--ok-solid)' : tab.status === 'connecting' ? 'var(--warn-solid)' : 'var(--surface-3)';

/** How far the strip scrolls so that the tab from `left` to `left + width` is in view, with
 *  `margin` px of its neighbours where there are any: as little as needed, none when it shows. */
export function scrollToShow(scrollLeft: number, view: number, left: number, width: number, margin = 24): number {
  const from = Math.max(0, left - margin);
  const to = left + width + margin;
  if (from < scrollLeft) return from;
  if (to > scrollLeft + view) return Math.max(0, Math.min(from, to - view));
  return scrollLeft;
}

/** Keeps the active tab in view: on activation, when tabs come or go, and when the strip's width
 *  changes. The strip draws no scrollbar across the labels; the wheel scrolls it sideways. */
function useActiveInView(strip: RefObject<HTMLDivElement | null>, activeTabId: string | null, count: number) {
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const show = () => {
      const tab = el.querySelector<HTMLElement>('[aria-selected="true"]');
      if (tab) el.scrollLeft = scrollToShow(el.scrollLeft, el.clientWidth, tab.offsetLeft, tab.offsetWidth);
    };
    show();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(show);
    ro.observe(el);
    return () => ro.disconnect();
  }, [strip, activeTabId, count]);
}

/** The tab menu's items for one tab, in order. */
export function tabMenuItems(
  tab: WorkspaceTab,
  tabs: WorkspaceTab[],
  t: (k: string) => string,
  act: {
    reconnect: () => void;
    duplicate: () => void;
    close: () => void;
    closeOthers: () => void;
    closeRight: () => void;
  },
): ContextMenuItem[] {
  const live = tab.kind === 'terminal' || tab.kind === 'sftp';
  const last = tabs[tabs.length - 1]?.tabId === tab.tabId;
  return [
    // A file browser whose session was lost or could not be opened opens it again, as its pane offers.
    { label: t('tabMenu.reconnect'), onClick: act.reconnect, disabled: !(tab.kind === 'terminal' || (tab.kind === 'sftp' && (tab.status === 'closed' || tab.status === 'error'))) },
    { label: t('tabMenu.duplicate'), onClick: act.duplicate, disabled: !live },
    { label: t('tabMenu.close'), onClick: act.close, separator: true },
    { label: t('tabMenu.closeOthers'), onClick: act.closeOthers, disabled: tabs.length < 2 },
    { label: t('tabMenu.closeToRight'), onClick: act.closeRight, disabled: last },
  ];
}

export function TabBar() {
  const { t } = useTranslation(['app', 'common']);
  const tabs = useApp((s) => s.tabs);
  const activeTabId = useApp((s) => s.activeTabId);
  const [menu, setMenu] = useState<{ x: number; y: number; tabId: string } | null>(null);
  const app = useApp.getState;
  const menuTab = menu && tabs.find((x) => x.tabId === menu.tabId);
  const strip = useRef<HTMLDivElement>(null);
  useActiveInView(strip, activeTabId, tabs.length);

  return (
    <div
      ref={strip}
      className="z-tabbar"
      role="tablist"
      onWheel={(e) => {
        if (e.deltaX === 0 && e.deltaY !== 0) e.currentTarget.scrollLeft += e.deltaY;
      }}
    >
      {tabs.map((tab) => {
        const active = tab.tabId === activeTabId;
        return (
          <div
            key={tab.tabId}
            role="tab"
            aria-selected={active}
            className={active ? 'z-tab z-tab-active' : 'z-tab'}
            onClick={() => {
              app().setActiveTab(tab.tabId);
              app().setDashboardOpen(false);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY, tabId: tab.tabId });
            }}
          >
            <span className="z-tab-dot" style={{ background: dotColour(tab) }} />
            {tab.kind === 'sftp' && <Folder size={14} />}
            {tab.kind === 'monitor' && <Activity size={14} />}
            {tab.kind === 'db' && <Database size={14} />}
            <CutText text={tab.vmName} className="z-tab-name" anchorClassName="z-tab-name-box" />
            <IconButton label={t('common:actions.closeTab')} className="z-tab-close" onClick={() => void app().closeTab(tab.tabId)}>
              <X size={12} />
            </IconButton>
          </div>
        );
      })}
      {menu && menuTab && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={tabMenuItems(menuTab, tabs, (k) => t(k), {
            reconnect: () => app().requestReconnect(menuTab.tabId),
            duplicate: () => app().duplicateTab(menuTab.tabId),
            close: () => void app().closeTab(menuTab.tabId),
            closeOthers: () => void app().closeOtherTabs(menuTab.tabId, 'others'),
            closeRight: () => void app().closeOtherTabs(menuTab.tabId, 'right'),
          })}
        />
      )}
    </div>
  );
}
