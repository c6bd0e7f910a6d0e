// Dragging in a file browser tab: a selection dragged from one pane and released over the other
// is sent there; paths dropped from the desktop go to the shown machine folder. Only the shown,
// connected tab takes desktop drops.
import { useEffect, useRef, useState, type MouseEvent, type RefObject } from 'react';
import { useCore } from '../../core/core_context';
import { useCoreEvent } from '../../core/events';
import type { FileEntry } from '../../core/types';
import { droppedName, type SendItem } from './file_logic';
import type { Side } from './use_sftp_listings';

const DRAG_START_PX = 5;

export interface DragState {
  from: Side;
  startX: number;
  startY: number;
  x: number;
  y: number;
  over: Side | null;
  started: boolean;
}

export interface PaneDragOptions {
  rootRef: RefObject<HTMLDivElement | null>;
  takesDrops: () => boolean;
  remotePath: string;
  uploadSelected: () => void;
  downloadSelected: () => void;
  send: (items: SendItem[], upload: boolean, remoteTarget?: string) => Promise<void>;
}

export function usePaneDrag(o: PaneDragOptions) {
  const core = useCore();
  const [drag, setDrag] = useState<DragState | null>(null);
  const [dropOver, setDropOver] = useState(false);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  // The listeners outlive the render that added them.
  const live = useRef(o);
  live.current = o;

  const startDrag = (from: Side) => (_: FileEntry, e: MouseEvent) =>
    setDrag({ from, startX: e.clientX, startY: e.clientY, x: e.clientX, y: e.clientY, over: null, started: false });

  useEffect(() => {
    if (!drag) return;
    const sideAt = (x: number, y: number): Side | null => {
      const el = document.elementFromPoint?.(x, y)?.closest<HTMLElement>('[data-side]');
      return el && el.closest('.z-sftp') === live.current.rootRef.current ? (el.dataset.side as Side) : null;
    };
    const move = (e: globalThis.MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (e.buttons === 0) return setDrag(null);
      const started = d.started || Math.abs(e.clientX - d.startX) >= DRAG_START_PX || Math.abs(e.clientY - d.startY) >= DRAG_START_PX;
      setDrag({ ...d, x: e.clientX, y: e.clientY, over: started ? sideAt(e.clientX, e.clientY) : null, started });
    };
    const up = (e: globalThis.MouseEvent) => {
      const d = dragRef.current;
      setDrag(null);
      if (!d?.started) return;
      const over = sideAt(e.clientX, e.clientY);
      if (over && over !== d.from) {
        if (d.from === 'local') live.current.uploadSelected();
        else live.current.downloadSelected();
      }
    };
    const blur = (e: FocusEvent) => {
      if (e.target === window) setDrag(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    window.addEventListener('blur', blur, true);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      window.removeEventListener('blur', blur, true);
    };
  }, [drag !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  useCoreEvent('drag-enter', () => o.takesDrops() && setDropOver(true));
  useCoreEvent('drag-over', () => o.takesDrops() && setDropOver(true));
  useCoreEvent('drag-leave', () => setDropOver(false));
  useCoreEvent('drag-drop', (p) => {
    setDropOver(false);
    if (!o.takesDrops()) return;
    const { remotePath: target, send } = o;
    void (async () => {
      const items = await Promise.all(
        (p.paths ?? []).map(async (path): Promise<SendItem> => {
          const isDir = await core.localList(path).then(() => true, () => false);
          return { path, name: droppedName(path), isDir };
        }),
      );
      await send(items, true, target);
    })();
  });

  return { drag, dropOver, startDrag };
}
