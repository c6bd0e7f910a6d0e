// Locks the screen after a period without user input: activity is noted in the capture phase
// and checked every 5000 ms. Page thread only.

export const AUTO_LOCK_CHECK_MS = 5000;
const ACTIVITY = ['mousemove', 'mousedown', 'keydown', 'wheel', 'touchstart'] as const;

/** Starts the watch; returns the function that stops it. 0 minutes never locks. */
export function startAutoLock(
  minutes: number,
  isScreenLocked: () => boolean,
  lockScreen: () => void,
  target: Window = window,
  now: () => number = Date.now,
): () => void {
  if (!(minutes > 0)) return () => {};
  let last = now();
  const note = () => {
    last = now();
  };
  for (const ev of ACTIVITY) target.addEventListener(ev, note, { capture: true, passive: true });
  const timer = setInterval(() => {
    if (isScreenLocked()) last = now();
    else if (now() - last >= minutes * 60000) lockScreen();
  }, AUTO_LOCK_CHECK_MS);
  return () => {
    clearInterval(timer);
    for (const ev of ACTIVITY) target.removeEventListener(ev, note, { capture: true });
  };
}
