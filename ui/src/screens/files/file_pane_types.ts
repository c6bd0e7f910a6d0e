// What a file pane is given and the figures its parts share: the fixed row height and overscan
// of the virtualised list, the icons of its rows, the optional columns and the rubber band's shape.
import type { MouseEvent, ReactNode } from 'react';
import { File, Folder, Info, Link2, Pencil, SquarePen, Trash2 } from 'lucide-react';
import type { FileEntry } from '../../core/types';

export const ROW_HEIGHT = 26;
export const OVERSCAN = 12;

/** The icons drawn in rows, a remote row's buttons included (an IconSet; files.css names them). */
export const ROW_ICONS = { file: File, folder: Folder, link: Link2, edit: SquarePen, info: Info, rename: Pencil, remove: Trash2 };

export const OPTIONAL_COLUMNS = ['type', 'size', 'modified', 'permissions'] as const;
export type OptionalColumn = (typeof OPTIONAL_COLUMNS)[number];

export interface Band {
  startX: number;
  startY: number; // list-content coordinates
  x: number;
  y: number;
  clientY: number;
  drawn: boolean;
  base: string[];
}

export interface FilePaneProps {
  title: string;
  subtitle?: string;
  path: string;
  entries: FileEntry[] | null;
  error: string | null;
  /** The core's own words under `error`, when `error` is the page's sentence for them. */
  errorDetail?: string | null;
  /** Shown under `error` (a way out of it). */
  errorAction?: ReactNode;
  selected: ReadonlySet<string>;
  disabled?: boolean;
  onSelect: (path: string, additive: boolean) => void;
  onSelectRange?: (paths: string[]) => void;
  onRowContextMenu?: (entry: FileEntry, x: number, y: number) => void;
  onTransfer?: () => void;
  onRowDragStart?: (entry: FileEntry, e: MouseEvent) => void;
  compareWith?: FileEntry[] | null;
  bookmarks?: string[];
  onToggleBookmark?: (path: string) => void;
  recent?: string[];
  onOpen: (entry: FileEntry) => void;
  onNavigate: (path: string) => void;
  onUp: () => void;
  canGoUp: boolean;
  onRefresh: () => void;
  onNewFolder: () => void;
  onRename?: (entry: FileEntry) => void;
  onDelete?: (entry: FileEntry) => void;
  rowActions?: (entry: FileEntry) => ReactNode;
  /** Marks the pane for the view's drag between panes. */
  side?: string;
  highlight?: boolean;
}
