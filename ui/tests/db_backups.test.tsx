// The backups panel with a stand-in core: the form's rules, progress and completion events, and
// the busy state of a restore.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { CoreClient } from '../src/core/client';
import { CoreProvider } from '../src/core/core_context';
import { deliver, setBackend, type Call } from '../src/core/transport';
import type { BackupJob, BackupRun } from '../src/core/types';
import { ConfirmDialog, useConfirmStore } from '../src/widgets/confirm';
import { ToastHostView } from '../src/widgets/toast_host';
import { BackupsPanel } from '../src/screens/db/backups_panel';
import type { RestoreBlock } from '../src/screens/db/engines';

let calls: { cmd: string; args: Record<string, unknown> }[];
let jobs: BackupJob[];
let runs: BackupRun[];
let dialogAnswers: (string | null)[];
let pendingRestore: ((v: null) => void) | null;

const job = (over: Partial<BackupJob> = {}): BackupJob => ({
  id: 1, targetId: 3, databaseName: null, enabled: true, intervalSecs: 7200, localDestDir: '/b', retentionCount: 7, maxTotalMb: null,
  lastRunAt: null, lastStatus: null, lastError: null, createdAt: '', ...over,
});

const client = new CoreClient(async (cmd, args) => {
  calls.push({ cmd, args });
  if (cmd === 'dbops_list_backup_jobs') return jobs as never;
  if (cmd === 'dbops_backup_history') return runs as never;
  if (cmd === 'dbops_restore') return new Promise((res) => (pendingRestore = res)) as never;
  return null as never;
});

beforeEach(() => {
  calls = [];
  jobs = [];
  runs = [];
  dialogAnswers = [];
  pendingRestore = null;
  setBackend({
    send: async (c: Call) => ({ ok: true, value: c.kind === 'shell' && c.op === 'dialog.open' ? (dialogAnswers.shift() ?? null) : null }),
  });
});
afterEach(() => {
  cleanup();
  useConfirmStore.setState({ pending: null });
  setBackend(null);
});

const mount = (block: RestoreBlock = null) =>
  render(
    <I18nextProvider i18n={i18n}>
      <CoreProvider value={client}>
        <BackupsPanel target={{ id: 3, name: 'prod' }} restoreBlock={block} />
        <ConfirmDialog />
        <ToastHostView />
      </CoreProvider>
    </I18nextProvider>,
  );

const created = () => calls.filter((c) => c.cmd === 'dbops_create_backup_job').map((c) => c.args);

describe('backups panel', () => {
  it('refuses an empty folder, then adds with the rounded cap and keeps the folder', async () => {
    mount();
    await screen.findByText('No backup jobs yet.');
    fireEvent.click(screen.getByRole('button', { name: 'Add schedule' }));
    await screen.findByText('choose a local folder for backups');
    expect(created()).toEqual([]);

    dialogAnswers.push('/backups/pg');
    fireEvent.click(screen.getByRole('button', { name: 'Local folder' }));
    await screen.findByText('/backups/pg');
    const [dbField, keepField, maxField] = screen.getAllByRole('textbox').concat(screen.getAllByRole('spinbutton'));
    fireEvent.change(dbField, { target: { value: 'shop' } });
    fireEvent.change(keepField, { target: { value: '3' } });
    fireEvent.change(maxField, { target: { value: '2.5' } });
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '604800' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add schedule' }));
    await screen.findByText('Backup schedule added');
    expect(created()).toEqual([
      { targetId: 3, databaseName: 'shop', intervalSecs: 604800, localDestDir: '/backups/pg', retentionCount: 3, maxTotalMb: 3 },
    ]);
    expect((dbField as HTMLInputElement).value).toBe('');
    expect((maxField as HTMLInputElement).value).toBe('');
    screen.getByText('/backups/pg');
  });

  it('shows badges, counts bytes of a listed job and reloads when it is done', async () => {
    jobs = [job(), job({ id: 2, intervalSecs: 604800, maxTotalMb: 50, databaseName: 'shop', lastStatus: 'error', lastError: 'boom' })];
    mount();
    const cards = await screen.findAllByTestId('backup-job');
    within(cards[0]).getByText('every 7200s');
    within(cards[0]).getByText('never run');
    within(cards[1]).getByText('every Weekly');
    within(cards[1]).getByText('keep 7 / 50 MB');
    act(() => deliver('db-backup-progress', { jobId: 2, bytesWritten: 2048 }));
    act(() => deliver('db-backup-progress', { jobId: 99, bytesWritten: 1 }));
    await within(cards[1]).findByRole('button', { name: '2.0 KB…' });
    within(cards[0]).getByRole('button', { name: 'Backup now' });
    const loads = calls.filter((c) => c.cmd === 'dbops_list_backup_jobs').length;
    jobs = [job(), job({ id: 2, intervalSecs: 604800, maxTotalMb: 50, databaseName: 'shop', lastStatus: 'ok' })];
    act(() => deliver('db-backup-done', { jobId: 2, status: 'ok', error: null }));
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'dbops_list_backup_jobs').length).toBe(loads + 1));
    await within(screen.getAllByTestId('backup-job')[1]).findByText('ok');
    within(screen.getAllByTestId('backup-job')[1]).getByRole('button', { name: 'Backup now' });
  });

  it('asks about "whole instance" before deleting such a job', async () => {
    jobs = [job()];
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    const dialog = await screen.findByRole('dialog', { name: 'Delete backup schedule' });
    expect(dialog.textContent).toContain('Delete the schedule for "whole instance"?');
  });

  it('restores a run after the question, busy meanwhile with the bytes sent', async () => {
    jobs = [job({ databaseName: 'shop' })];
    runs = [
      { id: 5, jobId: 1, startedAt: '2026-12-17 05:00:00', finishedAt: null, status: 'ok', localPath: '/b/shop.sql.gz', sizeBytes: 1024, error: null },
      { id: 4, jobId: 1, startedAt: '2026-12-16 05:00:00', finishedAt: null, status: 'error', localPath: null, sizeBytes: null, error: 'denied' },
    ];
    mount();
    const links = await screen.findAllByRole('button', { name: 'Restore this' });
    expect(links).toHaveLength(1);
    fireEvent.click(links[0]);
    const dialog = await screen.findByRole('dialog', { name: 'Restore backup' });
    expect(dialog.textContent).toContain('Restore "shop.sql.gz" into database "shop" on prod?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Restore' }));
    await screen.findByRole('button', { name: 'Restoring… 0 B' });
    act(() => deliver('db-restore-progress', 524288));
    await screen.findByRole('button', { name: 'Restoring… 512 KB' });
    for (const name of ['Backup now', 'Pause', 'Delete', 'Restore this']) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    expect(calls.find((c) => c.cmd === 'dbops_restore')?.args).toEqual({ targetId: 3, database: 'shop', localPath: '/b/shop.sql.gz' });
    act(() => pendingRestore?.(null));
    await screen.findByText('Restored shop.sql.gz');
    expect((screen.getByRole('button', { name: 'Restore from file…' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([['redis', /a Redis snapshot \(\.rdb\) cannot be loaded through redis-cli/], ['mongoAuth', /Restore is not available for a MongoDB target/]] as const)(
    'a %s target offers no restore',
    async (block, reason) => {
      jobs = [job()];
      runs = [{ id: 5, jobId: 1, startedAt: 't', finishedAt: null, status: 'ok', localPath: '/b/x', sizeBytes: 1, error: null }];
      mount(block);
      const link = (await screen.findByRole('button', { name: 'Restore this' })) as HTMLButtonElement;
      expect(link.disabled).toBe(true);
      expect((screen.getByRole('button', { name: 'Restore from file…' }) as HTMLButtonElement).disabled).toBe(true);
      fireEvent.focus(link);
      await screen.findByText(reason);
      fireEvent.click(link);
      expect(calls.some((c) => c.cmd === 'dbops_restore')).toBe(false);
    },
  );
});
