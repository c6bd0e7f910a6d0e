// Event subscriptions for screens: subscribe while shown, end every subscription on clean-up,
// including those whose asynchronous subscribe finishes after the screen went away.
import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from './transport';
import type { CoreEvents } from './types';

export type EventName = keyof CoreEvents;

/** Subscribes to several events; the returned clean-up awaits pending subscriptions, then ends them. */
export function subscribe(
  entries: { [K in EventName]?: (payload: CoreEvents[K]) => void },
  listenFn: typeof listen = listen,
): () => Promise<void> {
  const pending: Promise<Unlisten>[] = [];
  for (const [name, handler] of Object.entries(entries)) {
    if (handler) pending.push(listenFn(name, handler as (p: unknown) => void));
  }
  return async () => {
    const results = await Promise.allSettled(pending);
    for (const r of results) if (r.status === 'fulfilled') r.value();
  };
}

/** React form of `subscribe`: the latest handler is always called; resubscribes only on `deps`. */
export function useCoreEvent<K extends EventName>(
  name: K,
  handler: (payload: CoreEvents[K]) => void,
  deps: unknown[] = [],
): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const end = subscribe({ [name]: (p: CoreEvents[K]) => ref.current(p) } as never);
    return () => {
      void end();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name, ...deps]);
}
