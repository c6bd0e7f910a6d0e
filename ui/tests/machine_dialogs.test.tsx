import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { i18n } from '../src/i18n';
import { setBackend, type Call } from '../src/core/transport';
import { useApp } from '../src/core/app_store';
import { useConfirmStore } from '../src/widgets/confirm';
import { AddVm } from '../src/screens/dialogs/add_vm';
import { EditVm } from '../src/screens/dialogs/edit_vm';
import { CredentialManager } from '../src/screens/dialogs/credential_manager';
import { autoTicked, expandHome, homeFromDefaultRead, parseTags, presentPairs, tickedInOrder, wantsCredential } from '../src/screens/dialogs/dialog_logic';
import { ImportSshConfig } from '../src/screens/dialogs/import_ssh_config';
import type { Project, SshConfigHost, Vm, VmWithProject } from '../src/core/types';

describe('tags', () => {
  it.each([
    [' prod , , web,', ['prod', 'web']],
    ['prod,web', ['prod', 'web']],
    ['', []],
    [' , ,', []],
    ['one tag with blanks ', ['one tag with blanks']],
  ])('%j → %j', (text, want) => expect(parseTags(text)).toEqual(want));
});

describe('first credential', () => {
  it.each([
    ['root', 'pw', true],
    ['  root ', 'pw', true],
    ['root', '', false],
    ['   ', 'pw', false],
    ['', '', false],
  ])('user %j with secret %j is stored: %s', (u, s, want) => expect(wantsCredential(u, s)).toBe(want));
});

describe('import selection', () => {
  const p = (id: number): Project => ({ id, name: `p${id}`, color: '#3b82f6', created_at: '' });
  const machine = (projectId: number, host: string, port: number): VmWithProject => ({
    id: Math.random(), project_id: projectId, name: host, host, port, protocol: 'ssh', tags: [], last_connected_at: null, project: p(projectId),
  });
  const host = (alias: string, hostname: string, port = 22): SshConfigHost => ({ alias, hostname, port, user: null, identityFile: null });
  const all = [machine(1, '10.0.0.1', 22), machine(1, '10.0.0.2', 2222), machine(2, '10.0.0.3', 22)];
  const hosts = [host('a', '10.0.0.1'), host('b', '10.0.0.2'), host('c', '10.0.0.2', 2222), host('d', '10.0.0.3')];

  it.each([
    ['project 1 leaves out its own host:port pairs only', 1, ['b', 'd']],
    ['project 2', 2, ['a', 'b', 'c']],
    ['a new project has nothing present', null, ['a', 'b', 'c', 'd']],
  ])('%s', (_, target, want) => {
    expect([...autoTicked(hosts, presentPairs(all, target))].sort()).toEqual(want);
  });

  it('imports in file order whatever the order of ticking', () => {
    expect(tickedInOrder(hosts, new Set(['d', 'a'])).map((h) => h.alias)).toEqual(['a', 'd']);
  });

  it('ticks nothing when every host is present', () => {
    expect(autoTicked([host('a', '10.0.0.1')], presentPairs(all, 1)).size).toBe(0);
  });
});

describe('a path typed with ~/', () => {
  it.each([
    [{ path: '/home/op/.ssh/config' }, '/home/op'],
    [{ error: 'could not read /home/op/.ssh/config: No such file or directory (os error 2)' }, '/home/op'],
    [{ error: 'could not read /srv/my home/.ssh/config: Permission denied' }, '/srv/my home'],
    [{ path: '.ssh/config' }, null],
    [{ error: 'could not work out where your home directory is' }, null],
  ])('home from %j is %s', (read, home) => expect(homeFromDefaultRead(read)).toBe(home));

  it.each([
    ['~/.ssh/config', '/home/op', '/home/op/.ssh/config'],
    ['~', '/home/op', '/home/op'],
    ['~other/.ssh/config', '/home/op', '~other/.ssh/config'],
    [' ~/x', '/home/op', ' ~/x'],
    ['/etc/ssh/ssh_config', '/home/op', '/etc/ssh/ssh_config'],
    ['~/.ssh/config', null, '~/.ssh/config'],
  ])('%s with home %s opens %s', (path, home, want) => expect(expandHome(path, home)).toBe(want));
});

describe('SSH-config import panel', () => {
  afterEach(() => {
    cleanup();
    setBackend(null);
  });
  it('reads a ~/ path in the home folder on Enter, and shows a read error without the wildcard hint', async () => {
    const paths: unknown[] = [];
    setBackend({
      async send(c: Call) {
        if (c.kind !== 'invoke') return { ok: true, value: null };
        if (c.cmd !== 'ssh_config_preview') return { ok: true, value: [] };
        paths.push(c.args.path);
        if (c.args.path === null) return { ok: false, error: 'could not read /home/op/.ssh/config: No such file or directory' };
        if (c.args.path === '/home/op/.ssh/other') return { ok: true, value: { path: c.args.path, hosts: [] } };
        return { ok: false, error: `could not read ${c.args.path}: Permission denied` };
      },
    });
    render(<I18nextProvider i18n={i18n}><ImportSshConfig onClose={() => {}} /></I18nextProvider>);
    const panel = await screen.findByRole('alert');
    expect(panel.textContent).toContain('could not read /home/op/.ssh/config');
    expect(screen.queryByText(/Wildcard blocks/)).toBeNull();

    const box = screen.getByPlaceholderText('~/.ssh/config');
    fireEvent.change(box, { target: { value: '~/.ssh/other' } });
    await act(async () => void fireEvent.keyDown(box, { key: 'Enter' }));
    await screen.findByText(/Wildcard blocks/);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(paths).toEqual([null, '/home/op/.ssh/other']);
  });
});

describe('machine dialogs', () => {
  let calls: Call[] = [];
  let fail: Record<string, string> = {};
  const initial = useApp.getState();
  const projects = [
    { id: 1, name: 'Acme', color: '#3b82f6', created_at: '' },
    { id: 2, name: 'Beta', color: '#10b981', created_at: '' },
  ];
  const vm: Vm = { id: 5, project_id: 1, name: 'web-01', host: '10.0.0.5', port: 22, protocol: 'ssh', tags: ['prod', 'web'], last_connected_at: null };

  beforeEach(() => {
    calls = [];
    fail = {};
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind !== 'invoke') return { ok: true, value: null };
        if (fail[c.cmd]) return { ok: false, error: fail[c.cmd] };
        if (c.cmd === 'create_vm') return { ok: true, value: { ...vm, id: 9, name: c.args.name } };
        if (c.cmd === 'update_vm') return { ok: true, value: { ...vm, name: c.args.name, project_id: c.args.projectId } };
        return { ok: true, value: c.cmd === 'list_vms' ? [] : null };
      },
    });
    useApp.setState({ ...initial, vaultStatus: 'unlocked', projects, vmsByProject: { 1: [vm], 2: [] } }, true);
  });
  afterEach(() => {
    cleanup();
    setBackend(null);
    useConfirmStore.setState({ pending: null });
  });

  const flush = () => act(async () => { for (let i = 0; i < 8; i++) await Promise.resolve(); });
  const sent = () => calls.filter((c) => c.kind === 'invoke').map((c) => [c.kind === 'invoke' && c.cmd, c.args]);
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  const typePh = (ph: string, value: string) => fireEvent.change(screen.getByPlaceholderText(ph), { target: { value } });

  it('adds a machine, then its credential, then reloads the project and closes', async () => {
    let closed = false;
    render(<I18nextProvider i18n={i18n}><AddVm projectId={1} onClose={() => (closed = true)} /></I18nextProvider>);
    type('Name', '  db-01 ');
    type('Host / IP', ' 10.0.0.9 ');
    type('Port', '');
    type('Tags (comma-separated, optional)', 'prod, ,db,');
    typePh('Username (e.g. root)', ' root ');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'ssh_key' } });
    typePh('Private key (PEM/OpenSSH)', 'KEY');
    fireEvent.click(screen.getByRole('button', { name: 'Add VM' }));
    await flush();
    expect(sent()).toEqual([
      ['create_vm', { projectId: 1, name: 'db-01', host: '10.0.0.9', port: 0, protocol: 'ssh', tags: ['prod', 'db'] }],
      ['add_credential', { vmId: 9, username: 'root', secret: 'KEY', secretType: 'ssh_key', passphrase: null }],
      ['list_vms', { projectId: 1 }],
    ]);
    expect(closed).toBe(true);
  });

  it('keeps the dialog open with the core text when the credential fails, and does not reload', async () => {
    fail.add_credential = 'vault is locked';
    let closed = false;
    render(<I18nextProvider i18n={i18n}><AddVm projectId={1} onClose={() => (closed = true)} /></I18nextProvider>);
    type('Name', 'db-01');
    type('Host / IP', '10.0.0.9');
    typePh('Username (e.g. root)', 'root');
    typePh('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Add VM' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('vault is locked');
    expect(sent().map((c) => c[0])).toEqual(['create_vm', 'add_credential']);
    expect(closed).toBe(false);
    expect((screen.getByRole('button', { name: 'Add VM' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('stores no credential for a user name without a secret', async () => {
    render(<I18nextProvider i18n={i18n}><AddVm projectId={1} onClose={() => {}} /></I18nextProvider>);
    type('Name', 'db-01');
    type('Host / IP', '10.0.0.9');
    typePh('Username (e.g. root)', 'root');
    fireEvent.click(screen.getByRole('button', { name: 'Add VM' }));
    await flush();
    expect(sent().map((c) => c[0])).toEqual(['create_vm', 'list_vms']);
  });

  it.each([
    ['the same project asks nothing', 1, null, [['update_vm', { id: 5, name: 'web-02', host: '10.0.0.5', port: 22, tags: ['prod', 'web'], projectId: 1 }]]],
    ['another project, cancelled, sends nothing', 2, 'cancel', []],
    ['another project, confirmed, moves it', 2, 'confirm', [['update_vm', { id: 5, name: 'web-02', host: '10.0.0.5', port: 22, tags: ['prod', 'web'], projectId: 2 }]]],
  ] as const)('edit: %s', async (_, target, answer, want) => {
    let closed = false;
    render(<I18nextProvider i18n={i18n}><EditVm vm={vm} onClose={() => (closed = true)} /></I18nextProvider>);
    expect((screen.getByLabelText('Tags (comma-separated)') as HTMLInputElement).value).toBe('prod, web');
    type('Name', ' web-02 ');
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: String(target) } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await flush();
    const pending = useConfirmStore.getState().pending;
    expect(pending?.options.title ?? null).toBe(answer ? 'Move VM to another project?' : null);
    if (answer) act(() => useConfirmStore.getState().settle(answer));
    await flush();
    expect(sent()).toEqual(want);
    expect(closed).toBe(answer !== 'cancel');
    if (answer === 'confirm') expect(useApp.getState().vmsByProject).toMatchObject({ 1: [], 2: [{ id: 5, project_id: 2 }] });
  });

  it('credential manager: lists without secrets, adds (keeping the kind), deletes after the question', async () => {
    let stored = [{ id: 1, vm_id: 5, username: 'root', secret_type: 'ssh_key' }];
    setBackend({
      async send(c: Call) {
        calls.push(c);
        if (c.kind !== 'invoke') return { ok: true, value: null };
        if (c.cmd === 'list_credentials') return { ok: true, value: stored };
        if (c.cmd === 'add_credential') {
          stored = [...stored, { id: 2, vm_id: 5, username: String(c.args.username), secret_type: String(c.args.secretType) }];
          return { ok: true, value: stored[1] };
        }
        if (c.cmd === 'delete_credential') stored = stored.filter((x) => x.id !== c.args.id);
        return { ok: true, value: null };
      },
    });
    render(<I18nextProvider i18n={i18n}><CredentialManager vm={vm} onClose={() => {}} /></I18nextProvider>);
    await flush();
    const list = () => screen.getByTestId('credential-list').textContent;
    expect(list()).toBe('rootSSH keyDelete');
    const add = screen.getByRole('button', { name: 'Add credential' }) as HTMLButtonElement;
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'ssh_key' } });
    typePh('Username (e.g. root)', ' deploy ');
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText(/^Private key/), { target: { value: 'KEY' } });
    typePh('Key passphrase (leave empty if the key has none)', 'phrase');
    fireEvent.click(add);
    await flush();
    expect(sent().filter((c) => c[0] === 'add_credential')).toEqual([
      ['add_credential', { vmId: 5, username: 'deploy', secret: 'KEY', secretType: 'ssh_key', passphrase: 'phrase' }],
    ]);
    expect(list()).toBe('rootSSH keyDeletedeploySSH keyDelete');
    expect((screen.getByPlaceholderText('Username (e.g. root)') as HTMLInputElement).value).toBe('');
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('ssh_key');

    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    expect(useConfirmStore.getState().pending?.options.message).toBe(
      'Delete the "root" credential for web-01? Sessions using it will need another credential to reconnect.',
    );
    act(() => useConfirmStore.getState().settle('confirm'));
    await flush();
    expect(sent().filter((c) => c[0] === 'delete_credential')).toEqual([['delete_credential', { id: 1 }]]);
    expect(list()).toBe('deploySSH keyDelete');
  });
});
