// What the page benchmarks share: the repository root, the end-to-end tests' browser launcher
// (Debian's Chromium with the flags this closed network needs), the relay harness, numeric
// command-line options and the check for the loopback services' variables.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const { launchBrowser } = await import(pathToFileURL(join(root, 'ui/e2e/support.mjs')).href);
export const { start } = await import(pathToFileURL(join(root, 'tools/relay/relay.mjs')).href);

// The number after `name` on the command line, or `dflt`.
export const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};

// Throws unless every variable is set.
export function requireEnv(names) {
  for (const v of names) {
    if (!process.env[v]) throw new Error(`${v} is not set (start scripts/services)`);
  }
}

// What each kind of renderer work is made of, by trace event name (DevTools' own grouping: the
// collector's time goes with script). An event of no kind here takes its parent's kind, so the
// engine's inner steps of a script call count as script; with no kind above it, "other".
const KINDS = {
  script: ['FunctionCall', 'EvaluateScript', 'EventDispatch', 'TimerFire', 'FireAnimationFrame', 'FireIdleCallback', 'RunMicrotasks',
    'v8.compile', 'v8.compileModule', 'v8.evaluateModule', 'v8.run', 'v8.callFunction', 'V8.Execute', 'CompileScript', 'CompileCode',
    'MajorGC', 'MinorGC', 'V8.GCScavenger', 'V8.GCFinalizeMC', 'V8.GCIncrementalMarking', 'BlinkGC.AtomicPhase', 'ThreadState::performIdleLazySweep'],
  style: ['UpdateLayoutTree', 'RecalculateStyles', 'ParseAuthorStyleSheet'],
  layout: ['Layout', 'HitTest', 'IntersectionObserverController::computeIntersections'],
  paint: ['PrePaint', 'Paint', 'PaintImage', 'Layerize', 'UpdateLayer', 'UpdateLayerTree', 'CompositeLayers', 'Commit', 'ScrollLayer', 'Decode Image'],
};
const KIND_OF = new Map(Object.entries(KINDS).flatMap(([kind, names]) => names.map((n) => [n, kind])));

/** The renderer main thread's work in a trace by kind, in ms of self time (a parent's time
 *  without its children's): { script, style, layout, paint, other }. `url` picks the page's
 *  renderer where the trace holds several; `top` (optional) also gets the self time by name. */
export function workByKind(traceEvents, url, top = null) {
  const started = traceEvents.find((e) => e.name === 'TracingStartedInBrowser');
  const frame = started?.args?.data?.frames?.find((f) => f.url === url) ?? started?.args?.data?.frames?.[0];
  const mains = traceEvents.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const main = mains.find((m) => m.pid === frame?.processId) ?? mains[0];
  const work = { script: 0, style: 0, layout: 0, paint: 0, other: 0 };
  if (!main) return work;
  // Complete events, and begin/end pairs made into complete ones, in start order (a parent
  // before the children it holds).
  const spans = [];
  const open = [];
  for (const e of traceEvents) {
    if (e.pid !== main.pid || e.tid !== main.tid) continue;
    if (e.ph === 'X' && e.dur) spans.push({ name: e.name, ts: e.ts, end: e.ts + e.dur });
    else if (e.ph === 'B') open.push(e);
    else if (e.ph === 'E') {
      const b = open.pop();
      if (b) spans.push({ name: b.name, ts: b.ts, end: e.ts });
    }
  }
  spans.sort((a, b) => a.ts - b.ts || b.end - a.end);
  const stack = [];
  const close = (span) => {
    const kind = span.kind;
    work[kind] += span.self / 1000;
    if (top) top.set(span.name, (top.get(span.name) ?? 0) + span.self / 1000);
  };
  for (const s of spans) {
    while (stack.length && stack.at(-1).end <= s.ts) close(stack.pop());
    const parent = stack.at(-1);
    s.kind = KIND_OF.get(s.name) ?? parent?.kind ?? 'other';
    s.self = s.end - s.ts;
    if (parent) parent.self -= Math.min(s.end, parent.end) - s.ts;
    stack.push(s);
  }
  while (stack.length) close(stack.pop());
  return work;
}

/** Runs `run` under a trace of the page's renderer and answers its result with the work it
 *  cost by kind (`workByKind`); `top`, when given, also gets the self time by event name. */
export async function traced(browser, page, run, top = null) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute'] });
  const result = await run();
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString());
  return { result, work: workByKind(traceEvents, page.url(), top) };
}

/** The work that a ratio compares: script, style, layout and paint together. */
export const workTotal = (work) => work.script + work.style + work.layout + work.paint;

/** Work per frame as one line: "script 3.1, style 1.2, layout 4.0, paint 2.2 ms (10.5 ms)". */
export function perFrame(work, frames) {
  const f = (v) => (v / frames).toFixed(1);
  return `script ${f(work.script)}, style ${f(work.style)}, layout ${f(work.layout)}, paint ${f(work.paint)} ms (${f(workTotal(work))} ms; other ${f(work.other)} ms)`;
}

/** The median of the numbers in `xs`: the middle one, or the mean of the two middle ones. */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
