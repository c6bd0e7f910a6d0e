// One machine row of the sidebar (`vmList`): status dot, name, address and tags, the row's faint
// buttons and its "More actions" menu with the edit, credential and delete actions.
import { useRef, useState } from 'react';
import { Activity, Database, FolderOpen, MoreHorizontal } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useApp } from '../../core/app_store';
import { notify } from '../../core/toasts';
import type { Vm } from '../../core/types';
import { askConfirm } from '../../widgets/confirm';
import { ContextMenu } from '../../widgets/context_menu';
import { cutTip } from '../../widgets/cut_text';
import { IconButton } from '../../widgets/icon_button';
import { Tooltip } from '../../widgets/tooltip';
import { CredentialManager } from '../dialogs/credential_manager';
import { EditVm } from '../dialogs/edit_vm';

/** "host:port", then " · " and the tags joined with ", " when there are tags. */
export function vmAddressLine(vm: Pick<Vm, 'host' | 'port' | 'tags'>): string {
  const base = `${vm.host}:${vm.port}`;
  return vm.tags.length > 0 ? `${base} · ${vm.tags.join(', ')}` : base;
}

export function VmRow({ vm }: { vm: Vm }) {
  const { t } = useTranslation('vm');
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [dialog, setDialog] = useState<'edit' | 'credentials' | null>(null);
  const app = useApp.getState;
  const connected = !!vm.last_connected_at;
  const nameEl = useRef<HTMLSpanElement>(null);

  const remove = async () => {
    const ok = await askConfirm({
      title: t('vmList.deleteConfirm.title'),
      message: t('vmList.deleteConfirm.message', { name: vm.name, host: vm.host }),
      confirmLabel: t('vmList.deleteConfirm.confirmLabel'),
      danger: true,
    });
    if (ok && (await app().removeVm(vm))) notify.success(t('vmList.toastDeleted', { name: vm.name }));
  };

  return (
    <>
      <div
        className="z-sb-vrow z-hover-row"
        role="button"
        tabIndex={0}
        data-testid="vm-row"
        data-vm-id={vm.id}
        onClick={() => app().openTerminal(vm)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && e.target === e.currentTarget) app().openTerminal(vm);
          // The Menu key and Shift+F10 open the row's "More actions" below it.
          if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
            e.preventDefault();
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.left + 16, y: r.bottom + 4 });
          }
        }}
      >
        <Tooltip label={connected ? t('vmList.lastConnected', { date: vm.last_connected_at }) : t('vmList.neverConnected')}>
          <span className={connected ? 'z-sb-dot z-sb-dot-ok' : 'z-sb-dot'} />
        </Tooltip>
        {/* The page's own tip, not the native one: that one would cover the row's menu. A cut
            name stands whole above it (imported rows often share a long beginning). */}
        <Tooltip
          label={cutTip(() => nameEl.current, vm.name, t('vmList.connectTitle', { host: vm.host, port: vm.port }))}
          side="bottom"
          className="z-sb-vtext-tip"
        >
          <span className="z-sb-vtext">
            <span ref={nameEl} className="z-sb-vname">{vm.name}</span>
            <span className="z-sb-vaddr">{vmAddressLine(vm)}</span>
          </span>
        </Tooltip>
        <span className="z-sb-faint">
          <IconButton label={t('vmList.healthSecurity')} onClick={() => app().openMonitor(vm)}>
            <Activity size={14} />
          </IconButton>
          <IconButton label={t('vmList.browseFiles')} onClick={() => app().openSftp(vm)}>
            <FolderOpen size={14} />
          </IconButton>
          <IconButton label={t('vmList.databases')} onClick={() => app().openDb(vm)}>
            <Database size={14} />
          </IconButton>
          <IconButton
            label={t('vmList.moreActions')}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu({ x: r.left, y: r.bottom + 4 });
            }}
          >
            <MoreHorizontal size={14} />
          </IconButton>
        </span>
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            { label: t('vmList.menu.editVm'), onClick: () => setDialog('edit') },
            { label: t('vmList.menu.manageCredentials'), onClick: () => setDialog('credentials') },
            { label: t('vmList.menu.deleteVm'), onClick: () => void remove(), danger: true, separator: true },
          ]}
        />
      )}
      {dialog === 'edit' && <EditVm vm={vm} onClose={() => setDialog(null)} />}
      {dialog === 'credentials' && <CredentialManager vm={vm} onClose={() => setDialog(null)} />}
    </>
  );
}
