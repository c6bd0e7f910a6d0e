// The window's size and place ("zorva.window", plain JSON): restored once when the root is first
// shown, saved 400 ms after the last resize or move. Failures of window operations are ignored.
import { safeStorage } from './storage';
import { listen as realListen, shellOps, type Unlisten } from './transport';

export interface WindowGeometry {
  width: number;
  height: number;
  x: number;
  y: number;
  maximized: boolean;
}

export const WINDOW_KEY = 'zorva.window';
const FALLBACK: WindowGeometry = { width: 1280, height: 800, x: 50, y: 50, maximized: true };

export function isValidGeometry(g: Partial<WindowGeometry>): boolean {
  const { width, height, x, y } = g;
  return (
    [width, height, x, y].every((n) => typeof n === 'number' && Number.isFinite(n)) &&
    width! >= 960 &&
    height! >= 600 &&
    x! > -10000 &&
    y! > -10000
  );
}

/** Whether a window placed at (x, y) would be reachable on a screen of the given size. */
export function isOnScreen(g: WindowGeometry, availWidth: number, availHeight: number): boolean {
  return g.x > 100 - g.width && g.y > -50 && g.x < availWidth - 100 && g.y < availHeight - 50;
}

export function readGeometry(): WindowGeometry | null {
  const text = safeStorage.getItem(WINDOW_KEY);
  if (text === null) return null;
  try {
    const g = JSON.parse(text);
    if (!g || typeof g !== 'object') return null;
    if (g.maximized === true || isValidGeometry(g)) return g as WindowGeometry;
  } catch {
    /* unreadable: ignored */
  }
  return null;
}

type Ops = Pick<
  typeof shellOps,
  | 'windowMaximize' | 'windowSetSize' | 'windowSetPosition' | 'windowIsMinimized' | 'windowIsFullscreen'
  | 'windowIsMaximized' | 'windowScaleFactor' | 'windowInnerSize' | 'windowOuterPosition'
>;

export async function restoreGeometry(
  ops: Ops = shellOps,
  screenSize: { availWidth: number; availHeight: number } = window.screen,
): Promise<void> {
  const g = readGeometry();
  if (!g) return;
  try {
    if (g.maximized) {
      await ops.windowMaximize();
      return;
    }
    await ops.windowSetSize(g.width, g.height);
    if (isOnScreen(g, screenSize.availWidth, screenSize.availHeight)) await ops.windowSetPosition(g.x, g.y);
  } catch {
    /* the window keeps its default place */
  }
}

/** Computes what to store now, or null when nothing should be saved. */
export async function currentGeometry(ops: Ops = shellOps): Promise<WindowGeometry | null> {
  if ((await ops.windowIsMinimized()) || (await ops.windowIsFullscreen())) return null;
  if (await ops.windowIsMaximized()) {
    const prev = readGeometry();
    const base = prev && isValidGeometry(prev) ? prev : FALLBACK;
    return { width: base.width, height: base.height, x: base.x, y: base.y, maximized: true };
  }
  const scale = (await ops.windowScaleFactor()) || 1;
  const size = await ops.windowInnerSize();
  const pos = await ops.windowOuterPosition();
  const g = {
    width: size.width / scale,
    height: size.height / scale,
    x: pos.x / scale,
    y: pos.y / scale,
    maximized: false,
  };
  return isValidGeometry(g) ? g : null;
}

/** Saves the geometry 400 ms after the last resized or moved event; returns the stop function. */
export function trackGeometry(ops: Ops = shellOps, listenFn: typeof realListen = realListen): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const onChange = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(async () => {
      timer = null;
      try {
        const g = await currentGeometry(ops);
        if (g && !stopped) safeStorage.setItem(WINDOW_KEY, JSON.stringify(g));
      } catch {
        /* ignored */
      }
    }, 400);
  };
  const pending: Promise<Unlisten>[] = [listenFn('window-resized', onChange), listenFn('window-moved', onChange)];
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    void Promise.allSettled(pending).then((rs) => rs.forEach((r) => r.status === 'fulfilled' && r.value()));
  };
}
