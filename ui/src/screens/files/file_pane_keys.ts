// The keys of a file pane's list: moving the focus (Shift for a range), opening, going up, the
// selection keys (Insert, *, + for a mask, Ctrl+A) and the commands F2, F5, F7, F8/Delete and
// Ctrl+R. Keys typed into the pane's fields never reach it. The keys about the folder itself
// (back, forward, up, new folder, refresh) work in an empty one too: a keyboard user who lands
// there can still make a folder in it or leave it.
import type { KeyboardEvent } from 'react';
import { ROW_HEIGHT, type FilePaneProps } from './file_pane_types';
import type { FilePaneState } from './file_pane_state';

export function useFilePaneKeys(p: FilePaneProps, s: FilePaneState) {
  const { rows } = s;
  return (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    const take = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.key === 'Escape') {
      s.setFilter('');
      return;
    }
    if (p.disabled) return;
    // The folder's own keys first: they need no rows.
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      take();
      if (e.key === 'ArrowLeft') s.back();
      else s.forward();
      return;
    }
    const onFolder = e.key === 'Backspace' ? p.onUp : e.key === 'F7' ? p.onNewFolder : ctrl && (e.key === 'r' || e.key === 'R') ? p.onRefresh : null;
    if (onFolder) {
      take();
      onFolder();
      return;
    }
    if (!s.live) return;
    const focusIdx = s.indexOf(s.focused);
    const focusRow = focusIdx >= 0 ? rows[focusIdx] : null;
    // The row's own menu by keyboard, beside the focused row (the engine's menu never shows).
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      take();
      if (!focusRow || !p.onRowContextMenu) return;
      if (!p.selected.has(focusRow.path)) p.onSelect(focusRow.path, false);
      s.scrollToRow(focusIdx);
      const box = e.currentTarget.getBoundingClientRect();
      const top = box.top + (focusIdx + 1) * ROW_HEIGHT - e.currentTarget.scrollTop;
      p.onRowContextMenu(focusRow, box.left + 24, Math.min(top, box.bottom));
      return;
    }
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        take();
        const down = e.key === 'ArrowDown';
        const next = focusIdx < 0 ? (down ? 0 : rows.length - 1) : Math.max(0, Math.min(rows.length - 1, focusIdx + (down ? 1 : -1)));
        if (e.shiftKey) {
          const anchorIdx = s.indexOf(s.anchor);
          const from = anchorIdx >= 0 ? anchorIdx : focusIdx >= 0 ? focusIdx : next;
          s.reportRange(s.rangePaths(from, next));
        }
        s.focusRow(next);
        return;
      }
      case 'Enter':
        take();
        if (focusRow) p.onOpen(focusRow);
        return;
      case 'Insert': {
        take();
        const i = focusIdx < 0 ? 0 : focusIdx;
        p.onSelect(rows[i].path, true);
        s.focusRow(Math.min(rows.length - 1, i + 1));
        return;
      }
      case '*':
        take();
        s.reportRange(rows.filter((r) => !p.selected.has(r.path)).map((r) => r.path));
        return;
      case '+':
        take();
        s.setMask('*.');
        return;
      case 'F2':
        take();
        if (focusRow) p.onRename?.(focusRow);
        return;
      case 'F5':
        take();
        p.onTransfer?.();
        return;
      case 'F8':
      case 'Delete':
        take();
        if (focusRow) p.onDelete?.(focusRow);
        return;
    }
    if (ctrl && (e.key === 'a' || e.key === 'A')) {
      take();
      s.reportRange(rows.map((r) => r.path));
    }
  };
}
