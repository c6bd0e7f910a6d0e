// The command palette: one search box over every machine of every project and five fixed
// actions. Opens a terminal, file-browser or health tab for the chosen machine, or runs the
// action. Page thread only.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { Activity, FolderOpen, Keyboard, LayoutDashboard, Lock, Plus, Search, Settings, SquareTerminal } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import type { VmWithProject } from '../../core/types';
import { useOverlay } from '../../widgets/overlay';
import { clampSelection, paletteEntries, routeFor, type PaletteAction, type PaletteActionId, type PaletteEntry } from './palette_logic';
import './palette.css';

export interface CommandPaletteProps {
  onClose: () => void;
  onShortcuts: () => void;
}

const ICONS: Record<PaletteActionId, typeof Plus> = {
  'new-project': Plus,
  shortcuts: Keyboard,
  dashboard: LayoutDashboard,
  settings: Settings,
  lock: Lock,
};

export function CommandPalette({ onClose, onShortcuts }: CommandPaletteProps) {
  const { t } = useTranslation('misc');
  const panel = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  useOverlay(panel, onClose);

  const [text, setText] = useState('');
  const [selected, setSelected] = useState(0);
  const [vms, setVms] = useState<VmWithProject[] | null>(null);

  useEffect(() => {
    let open = true;
    useApp
      .getState()
      .loadAllVms()
      .then(
        (all) => open && setVms(all),
        () => open && setVms([]),
      );
    // An answer that arrives after the palette closed is dropped.
    return () => {
      open = false;
    };
  }, []);

  const actions = useMemo<PaletteAction[]>(() => {
    const all: PaletteAction[] = [
      { id: 'new-project', label: t('commandPalette.actions.newProject') },
      { id: 'shortcuts', label: t('commandPalette.actions.shortcuts') },
      { id: 'dashboard', label: t('commandPalette.actions.dashboard') },
      { id: 'settings', label: t('commandPalette.actions.settings') },
      { id: 'lock', label: t('commandPalette.actions.lockVault') },
    ];
    return all;
  }, [t]);

  const entries = useMemo(() => paletteEntries(text, vms ?? [], actions), [text, vms, actions]);
  const index = clampSelection(selected, entries.length);

  useEffect(() => {
    // As little scrolling as needed (jsdom has no scrollIntoView).
    list.current?.querySelector<HTMLElement>(`[data-index="${index}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [index]);

  const run = (entry: PaletteEntry, mods: { ctrlKey: boolean; shiftKey: boolean }) => {
    onClose();
    const app = useApp.getState();
    if (entry.kind === 'vm') {
      const route = routeFor(mods);
      if (route === 'sftp') app.openSftp(entry.vm);
      else if (route === 'monitor') app.openMonitor(entry.vm);
      else app.openTerminal(entry.vm);
      return;
    }
    switch (entry.action.id) {
      case 'new-project':
        app.requestNewProject();
        break;
      case 'shortcuts':
        onShortcuts();
        break;
      case 'dashboard':
        app.setDashboardOpen(true);
        break;
      case 'settings':
        app.setSettingsOpen(true);
        break;
      case 'lock':
        void app.vaultLock();
        break;
    }
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected(Math.min(index + 1, entries.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected(Math.max(index - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const entry = entries[index];
      if (entry) run(entry, e);
    }
  };

  const blank = text.trim() === '';
  const showRecent = text === '' && entries.some((e) => e.kind === 'vm');
  let emptyText: string | null = null;
  if (vms !== null && entries.length === 0) emptyText = vms.length === 0 ? t('commandPalette.emptyNoVms') : t('commandPalette.emptyNoMatches');

  return createPortal(
    <div
      className="z-backdrop z-pal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={panel} className="z-pal" role="dialog" aria-modal="true" aria-label={t('commandPalette.ariaLabel')} data-testid="command-palette">
        <div className="z-pal-search">
          <Search size={16} className="z-pal-search-icon" />
          <input
            className="z-pal-input"
            autoFocus
            value={text}
            placeholder={t('commandPalette.searchPlaceholder')}
            aria-label={t('commandPalette.searchPlaceholder')}
            onChange={(e) => {
              setText(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKey}
          />
        </div>
        <div ref={list} className="z-pal-list" role="listbox" aria-label={t('commandPalette.ariaLabel')}>
          {showRecent && blank && <div className="z-pal-heading">{t('commandPalette.recent')}</div>}
          {entries.map((entry, i) => (
            <PaletteLine
              key={entry.kind === 'vm' ? `vm-${entry.vm.id}` : `action-${entry.action.id}`}
              entry={entry}
              index={i}
              selected={i === index}
              onHover={() => setSelected(i)}
              onRun={(e) => run(entry, e)}
            />
          ))}
          {emptyText && <div className="z-pal-empty">{emptyText}</div>}
        </div>
      </div>
    </div>,
    document.body,
  );
}

function PaletteLine({ entry, index, selected, onHover, onRun }: {
  entry: PaletteEntry; index: number; selected: boolean; onHover: () => void; onRun: (e: MouseEvent) => void;
}) {
  const common = {
    role: 'option',
    'aria-selected': selected,
    'data-index': index,
    className: `z-pal-line${selected ? ' z-pal-line-on' : ''}`,
    onMouseMove: onHover,
    onClick: onRun,
  } as const;
  if (entry.kind === 'action') {
    const Icon = ICONS[entry.action.id];
    return (
      <div {...common} data-testid="palette-action">
        <Icon size={15} className="z-pal-faint" />
        <span className="z-pal-name">{entry.action.label}</span>
      </div>
    );
  }
  const vm = entry.vm;
  const detail = `${vm.project.name} · ${vm.host}:${vm.port}${vm.tags.length > 0 ? ` · ${vm.tags.join(', ')}` : ''}`;
  return (
    <div {...common} data-testid="palette-vm">
      <span className="z-pal-swatch" style={{ background: vm.project.color }} />
      <span className="z-pal-text">
        <span className="z-pal-name">{vm.name}</span>
        <span className="z-pal-detail">{detail}</span>
      </span>
      {selected && (
        <span className="z-pal-hints" aria-hidden="true">
          <span><SquareTerminal size={12} /> Enter</span>
          <span><FolderOpen size={12} /> Ctrl+Enter</span>
          <span><Activity size={12} /> Shift+Enter</span>
        </span>
      )}
    </div>
  );
}
