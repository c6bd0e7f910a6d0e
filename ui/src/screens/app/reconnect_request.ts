// The tab menu's Reconnect reaches a tab's view as a new `reconnectNonce` on its tab.
import { useEffect, useRef } from 'react';
import type { WorkspaceTab } from '../../core/app_store';

/** Calls `onRequest` each time the tab menu asks this tab to reconnect; the nonce it had when the
 *  view mounted (a restored or duplicated tab's) is no request. */
export function useReconnectRequest(tab: WorkspaceTab, onRequest: () => void): void {
  const firstNonce = useRef(tab.reconnectNonce);
  useEffect(() => {
    if (tab.reconnectNonce === firstNonce.current) return;
    firstNonce.current = tab.reconnectNonce;
    onRequest();
    // Only a new nonce is a request; the callback is the one from the render that saw it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.reconnectNonce]);
}
