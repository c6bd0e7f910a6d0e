// The rubber band of a file pane's list: a drag from empty space or an unselected row selects the
// rows it crosses (added to the selection with Ctrl), scrolling the list while the pointer stays
// near its top or bottom edge.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type { FilePaneState } from './file_pane_state';
import { ROW_HEIGHT, type Band, type FilePaneProps } from './file_pane_types';

const BAND_START_PX = 4;
const EDGE_PX = 24;
const AUTOSCROLL_MS = 30;

export function useRubberBand(p: FilePaneProps, s: FilePaneState) {
  const [band, setBand] = useState<Band | null>(null);
  const { rows, listRef } = s;
  const bandRef = useRef<Band | null>(null);
  bandRef.current = band;
  const bandPaths = (b: Band) => {
    const top = Math.min(b.startY, b.y);
    const bottom = Math.max(b.startY, b.y);
    const from = Math.max(0, Math.floor(top / ROW_HEIGHT));
    const to = Math.min(rows.length - 1, Math.floor(bottom / ROW_HEIGHT));
    const picked = to >= from ? rows.slice(from, to + 1).map((r) => r.path) : [];
    return [...new Set([...b.base, ...picked])];
  };
  const liveBand = useRef({ bandPaths, reportRange: s.reportRange });
  liveBand.current = { bandPaths, reportRange: s.reportRange };

  const startBand = (e: MouseEvent) => {
    const el = listRef.current;
    if (!el || !s.live) return;
    const r = el.getBoundingClientRect();
    const y = e.clientY - r.top + el.scrollTop;
    const x = e.clientX - r.left;
    const base = e.ctrlKey || e.metaKey ? [...p.selected] : [];
    setBand({ startX: x, startY: y, x, y, clientY: e.clientY, drawn: false, base });
  };

  useEffect(() => {
    if (!band) return;
    const el = listRef.current!;
    const move = (e: globalThis.MouseEvent) => {
      const b = bandRef.current;
      if (!b) return;
      if (e.buttons === 0) return end();
      const r = el.getBoundingClientRect();
      const x = e.clientX - r.left;
      const y = e.clientY - r.top + el.scrollTop;
      const drawn = b.drawn || Math.abs(x - b.startX) >= BAND_START_PX || Math.abs(y - b.startY) >= BAND_START_PX;
      const next = { ...b, x, y, clientY: e.clientY, drawn };
      setBand(next);
      if (drawn) liveBand.current.reportRange(liveBand.current.bandPaths(next));
    };
    const end = () => {
      const b = bandRef.current;
      setBand(null);
      if (b?.drawn) el.focus();
    };
    const onBlur = (e: FocusEvent) => {
      if (e.target === window) end();
    };
    const timer = setInterval(() => {
      const b = bandRef.current;
      if (!b?.drawn) return;
      const r = el.getBoundingClientRect();
      let step = 0;
      if (b.clientY < r.top + EDGE_PX) step = -Math.min(EDGE_PX, r.top + EDGE_PX - b.clientY);
      else if (b.clientY > r.bottom - EDGE_PX) step = Math.min(EDGE_PX, b.clientY - (r.bottom - EDGE_PX));
      if (step === 0) return;
      const before = el.scrollTop;
      el.scrollTop = before + step;
      const moved = el.scrollTop - before;
      if (moved === 0) return;
      const next = { ...b, y: b.y + moved };
      setBand(next);
      liveBand.current.reportRange(liveBand.current.bandPaths(next));
    }, AUTOSCROLL_MS);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', end);
    window.addEventListener('blur', onBlur, true);
    return () => {
      clearInterval(timer);
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', end);
      window.removeEventListener('blur', onBlur, true);
    };
    // The listeners live while a band does; they read the latest band through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [band !== null]);

  return { band, startBand };
}
