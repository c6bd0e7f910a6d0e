import { describe, expect, it } from 'vitest';
import { CoreClient } from '../src/core/client';
import { toBase64 } from '../src/core/base64';

// The core's command list: every command with the argument keys it decodes.
const COMMANDS: Record<string, string> = {
  ping: '', list_projects: '', create_project: 'name color', update_project: 'id name color',
  delete_project: 'id', list_vms: 'projectId', create_vm: 'projectId name host port protocol tags',
  update_vm: 'id name host port tags projectId', delete_vm: 'id', list_credentials: 'vmId',
  delete_credential: 'id', forget_host_key: 'vmId',
  vault_status: '', vault_setup: 'masterPassword', vault_unlock: 'masterPassword', vault_lock: '',
  vault_verify_password: 'masterPassword', vault_change_password: 'currentPassword newPassword',
  vault_try_auto_unlock: '', add_credential: 'vmId username secret secretType passphrase',
  ssh_connect: 'vmId credentialId cols rows', ssh_send_data: 'sessionId data', ssh_resize: 'sessionId cols rows',
  ssh_disconnect: 'sessionId', ssh_config_preview: 'path',
  sftp_open: 'vmId credentialId', sftp_close: 'sessionId', sftp_list: 'sessionId path', sftp_stat: 'sessionId path',
  sftp_mkdir: 'sessionId dir name', sftp_chmod: 'sessionId path mode', sftp_rename: 'sessionId dir oldName newName',
  sftp_delete: 'sessionId path isDir isSymlink', sftp_delete_dir: 'sessionId path',
  sftp_upload: 'sessionId localPath remoteDir', sftp_download: 'sessionId remotePath localPath',
  sftp_upload_dir: 'sessionId localDir remoteParent', sftp_download_dir: 'sessionId remoteDir localParent',
  sftp_set_cancel: 'sessionId cancelled',
  local_list: 'path', local_stat: 'path', local_mkdir: 'dir name', local_open_file: 'path', local_edit_path: 'name',
  local_save_text: 'path contents', local_edit_discard: 'path',
  monitor_config: 'vmId', monitor_set_enabled: 'vmId enabled credentialId intervalSecs', monitor_overview: '',
  monitor_poll_now: 'vmId', monitor_latest: 'vmId', monitor_latest_all: '', monitor_history: 'vmId hours',
  monitor_events: 'limit unacknowledgedOnly', monitor_acknowledge: 'id', monitor_logins: 'vmId',
  monitor_login_sources: 'vmId', monitor_disk_forecast: 'vmId', monitor_thresholds: '',
  monitor_set_thresholds: 'thresholds', monitor_probe_command: '', monitor_security_score: 'vmId',
  monitor_security_score_all: '', monitor_security_history: 'vmId hours', monitor_security_ignore: 'vmId checkId note',
  monitor_security_unignore: 'vmId checkId', report_preview: 'projectId month', report_save: 'projectId month path',
  dbops_list_targets: 'vmId', dbops_create_target: 'vmId engine name host port sshCredentialId', dbops_delete_target: 'id',
  dbops_probe_engines: 'vmId sshCredentialId', dbops_detect_version: 'targetId', dbops_list_credentials: 'targetId',
  dbops_add_credential: 'targetId username secret', dbops_delete_credential: 'id', dbops_list_backup_jobs: 'targetId',
  dbops_create_backup_job: 'targetId databaseName intervalSecs localDestDir retentionCount maxTotalMb',
  dbops_update_backup_job: 'id enabled intervalSecs localDestDir retentionCount maxTotalMb',
  dbops_delete_backup_job: 'id', dbops_backup_now: 'jobId', dbops_backup_history: 'jobId limit',
  dbops_backup_overview: '', dbops_restore: 'targetId database localPath', dbops_list_databases: 'targetId',
  dbops_list_tables: 'targetId database', dbops_describe_table: 'targetId database table',
  dbops_table_data: 'targetId database table limit', dbops_console_open: 'targetId',
  dbops_console_query: 'sessionId database sql', dbops_console_close: 'sessionId',
};

function recorder() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const client = new CoreClient(async (cmd, args) => {
    calls.push({ cmd, args });
    return null as never;
  });
  return { client, calls };
}

const bytes = new TextEncoder().encode('ls\n');
const thresholds = { diskWarnPct: 80, diskCritPct: 90, memWarnPct: 90, cpuWarnPct: 90, diskForecastDays: 14 };

// [method, positional arguments, expected command, expected argument object]
const CASES: [string, unknown[], string, Record<string, unknown>][] = [
  ['ping', [], 'ping', {}],
  ['vaultStatus', [], 'vault_status', {}],
  ['vaultSetup', ['pw'], 'vault_setup', { masterPassword: 'pw' }],
  ['vaultUnlock', ['pw'], 'vault_unlock', { masterPassword: 'pw' }],
  ['vaultTryAutoUnlock', [], 'vault_try_auto_unlock', {}],
  ['vaultLock', [], 'vault_lock', {}],
  ['vaultVerifyPassword', ['pw'], 'vault_verify_password', { masterPassword: 'pw' }],
  ['vaultChangePassword', ['a', 'b'], 'vault_change_password', { currentPassword: 'a', newPassword: 'b' }],
  ['listProjects', [], 'list_projects', {}],
  ['createProject', ['P', '#fff'], 'create_project', { name: 'P', color: '#fff' }],
  ['deleteProject', [1], 'delete_project', { id: 1 }],
  ['updateProject', [1, 'P', '#000'], 'update_project', { id: 1, name: 'P', color: '#000' }],
  ['listVms', [2], 'list_vms', { projectId: 2 }],
  ['createVm', [2, 'n', 'h', 22, 'ssh', ['a']], 'create_vm', { projectId: 2, name: 'n', host: 'h', port: 22, protocol: 'ssh', tags: ['a'] }],
  ['deleteVm', [3], 'delete_vm', { id: 3 }],
  ['updateVm', [3, { name: 'n', host: 'h', port: 22, tags: [], projectId: 4 }], 'update_vm', { id: 3, name: 'n', host: 'h', port: 22, tags: [], projectId: 4 }],
  ['listCredentials', [3], 'list_credentials', { vmId: 3 }],
  ['addCredential', [3, 'u', 's', 'password', ''], 'add_credential', { vmId: 3, username: 'u', secret: 's', secretType: 'password', passphrase: null }],
  ['addCredential', [3, 'u', 'k', 'ssh_key'], 'add_credential', { vmId: 3, username: 'u', secret: 'k', secretType: 'ssh_key', passphrase: null }],
  ['addCredential', [3, 'u', 'k', 'ssh_key', 'pp'], 'add_credential', { vmId: 3, username: 'u', secret: 'k', secretType: 'ssh_key', passphrase: 'pp' }],
  ['deleteCredential', [5], 'delete_credential', { id: 5 }],
  ['forgetHostKey', [3], 'forget_host_key', { vmId: 3 }],
  ['sshConnect', [3, 5, 80, 24], 'ssh_connect', { vmId: 3, credentialId: 5, cols: 80, rows: 24 }],
  ['sshSendData', [7, bytes], 'ssh_send_data', { sessionId: 7, data: 'bHMK' }],
  ['sshResize', [7, 100, 30], 'ssh_resize', { sessionId: 7, cols: 100, rows: 30 }],
  ['sshDisconnect', [7], 'ssh_disconnect', { sessionId: 7 }],
  ['sshConfigPreview', [], 'ssh_config_preview', { path: null }],
  ['sshConfigPreview', ['/c'], 'ssh_config_preview', { path: '/c' }],
  ['monitorOverview', [], 'monitor_overview', {}],
  ['monitorConfig', [3], 'monitor_config', { vmId: 3 }],
  ['monitorSetEnabled', [3, true, 5, 60], 'monitor_set_enabled', { vmId: 3, enabled: true, credentialId: 5, intervalSecs: 60 }],
  ['monitorLatest', [3], 'monitor_latest', { vmId: 3 }],
  ['monitorLatestAll', [], 'monitor_latest_all', {}],
  ['monitorHistory', [3, 24], 'monitor_history', { vmId: 3, hours: 24 }],
  ['monitorPollNow', [3], 'monitor_poll_now', { vmId: 3 }],
  ['monitorEvents', [50, true], 'monitor_events', { limit: 50, unacknowledgedOnly: true }],
  ['monitorAcknowledge', [9], 'monitor_acknowledge', { id: 9 }],
  ['monitorLogins', [3], 'monitor_logins', { vmId: 3 }],
  ['monitorLoginSources', [3], 'monitor_login_sources', { vmId: 3 }],
  ['monitorDiskForecast', [3], 'monitor_disk_forecast', { vmId: 3 }],
  ['monitorThresholds', [], 'monitor_thresholds', {}],
  ['monitorSetThresholds', [thresholds], 'monitor_set_thresholds', { thresholds }],
  ['monitorProbeCommand', [], 'monitor_probe_command', {}],
  ['monitorSecurityScore', [3], 'monitor_security_score', { vmId: 3 }],
  ['monitorSecurityScoreAll', [], 'monitor_security_score_all', {}],
  ['monitorSecurityHistory', [3, 48], 'monitor_security_history', { vmId: 3, hours: 48 }],
  ['monitorSecurityIgnore', [3, 'time_sync'], 'monitor_security_ignore', { vmId: 3, checkId: 'time_sync', note: null }],
  ['monitorSecurityIgnore', [3, 'time_sync', 'lab'], 'monitor_security_ignore', { vmId: 3, checkId: 'time_sync', note: 'lab' }],
  ['monitorSecurityUnignore', [3, 'time_sync'], 'monitor_security_unignore', { vmId: 3, checkId: 'time_sync' }],
  ['reportPreview', [2, '2026-11'], 'report_preview', { projectId: 2, month: '2026-11' }],
  ['reportSave', [2, '2026-11', '/r.html'], 'report_save', { projectId: 2, month: '2026-11', path: '/r.html' }],
  ['localList', [], 'local_list', { path: null }],
  ['localMkdir', ['/d', 'n'], 'local_mkdir', { dir: '/d', name: 'n' }],
  ['localSaveText', ['/p', 'x'], 'local_save_text', { path: '/p', contents: 'x' }],
  ['localEditPath', ['f'], 'local_edit_path', { name: 'f' }],
  ['localStat', ['/p'], 'local_stat', { path: '/p' }],
  ['localOpenFile', ['/p'], 'local_open_file', { path: '/p' }],
  ['localEditDiscard', ['/p'], 'local_edit_discard', { path: '/p' }],
  ['sftpOpen', [3, 5], 'sftp_open', { vmId: 3, credentialId: 5 }],
  ['sftpList', [8, '/'], 'sftp_list', { sessionId: 8, path: '/' }],
  ['sftpMkdir', [8, '/', 'n'], 'sftp_mkdir', { sessionId: 8, dir: '/', name: 'n' }],
  ['sftpDelete', [8, '/a', false, true], 'sftp_delete', { sessionId: 8, path: '/a', isDir: false, isSymlink: true }],
  ['sftpDeleteDir', [8, '/a'], 'sftp_delete_dir', { sessionId: 8, path: '/a' }],
  ['sftpChmod', [8, '/a', 0o644], 'sftp_chmod', { sessionId: 8, path: '/a', mode: 0o644 }],
  ['sftpStat', [8, '/a'], 'sftp_stat', { sessionId: 8, path: '/a' }],
  ['sftpRename', [8, '/', 'a', 'b'], 'sftp_rename', { sessionId: 8, dir: '/', oldName: 'a', newName: 'b' }],
  ['sftpDownload', [8, '/r', '/l'], 'sftp_download', { sessionId: 8, remotePath: '/r', localPath: '/l' }],
  ['sftpUpload', [8, '/l', '/r'], 'sftp_upload', { sessionId: 8, localPath: '/l', remoteDir: '/r' }],
  ['sftpDownloadDir', [8, '/r', '/l'], 'sftp_download_dir', { sessionId: 8, remoteDir: '/r', localParent: '/l' }],
  ['sftpUploadDir', [8, '/l', '/r'], 'sftp_upload_dir', { sessionId: 8, localDir: '/l', remoteParent: '/r' }],
  ['sftpSetCancel', [8, true], 'sftp_set_cancel', { sessionId: 8, cancelled: true }],
  ['sftpClose', [8], 'sftp_close', { sessionId: 8 }],
  ['dbopsCreateTarget', [3, 'mysql', 'm', '127.0.0.1', 3306, null], 'dbops_create_target', { vmId: 3, engine: 'mysql', name: 'm', host: '127.0.0.1', port: 3306, sshCredentialId: null }],
  ['dbopsListTargets', [3], 'dbops_list_targets', { vmId: 3 }],
  ['dbopsDeleteTarget', [4], 'dbops_delete_target', { id: 4 }],
  ['dbopsAddCredential', [4, '', ''], 'dbops_add_credential', { targetId: 4, username: null, secret: null }],
  ['dbopsAddCredential', [4, 'root', 's'], 'dbops_add_credential', { targetId: 4, username: 'root', secret: 's' }],
  ['dbopsListCredentials', [4], 'dbops_list_credentials', { targetId: 4 }],
  ['dbopsDeleteCredential', [6], 'dbops_delete_credential', { id: 6 }],
  ['dbopsDetectVersion', [4], 'dbops_detect_version', { targetId: 4 }],
  ['dbopsListDatabases', [4], 'dbops_list_databases', { targetId: 4 }],
  ['dbopsListTables', [4, 'd'], 'dbops_list_tables', { targetId: 4, database: 'd' }],
  ['dbopsDescribeTable', [4, 'd', 't'], 'dbops_describe_table', { targetId: 4, database: 'd', table: 't' }],
  ['dbopsTableData', [4, 'd', 't', 100], 'dbops_table_data', { targetId: 4, database: 'd', table: 't', limit: 100 }],
  ['dbopsProbeEngines', [3, 5], 'dbops_probe_engines', { vmId: 3, sshCredentialId: 5 }],
  ['dbopsConsoleOpen', [4], 'dbops_console_open', { targetId: 4 }],
  ['dbopsConsoleQuery', [11, 'select 1', 'app'], 'dbops_console_query', { sessionId: 11, sql: 'select 1', database: 'app' }],
  ['dbopsConsoleQuery', [11, 'select 1'], 'dbops_console_query', { sessionId: 11, sql: 'select 1', database: null }],
  ['dbopsConsoleClose', [11], 'dbops_console_close', { sessionId: 11 }],
  ['dbopsCreateBackupJob', [4, null, 3600, '/b', 7, null], 'dbops_create_backup_job', { targetId: 4, databaseName: null, intervalSecs: 3600, localDestDir: '/b', retentionCount: 7, maxTotalMb: null }],
  ['dbopsListBackupJobs', [4], 'dbops_list_backup_jobs', { targetId: 4 }],
  ['dbopsUpdateBackupJob', [12, false, 3600, '/b', 7, 100], 'dbops_update_backup_job', { id: 12, enabled: false, intervalSecs: 3600, localDestDir: '/b', retentionCount: 7, maxTotalMb: 100 }],
  ['dbopsDeleteBackupJob', [12], 'dbops_delete_backup_job', { id: 12 }],
  ['dbopsBackupNow', [12], 'dbops_backup_now', { jobId: 12 }],
  ['dbopsBackupHistory', [12, 50], 'dbops_backup_history', { jobId: 12, limit: 50 }],
  ['dbopsBackupOverview', [], 'dbops_backup_overview', {}],
  ['dbopsRestore', [4, null, '/b/x.sql'], 'dbops_restore', { targetId: 4, database: null, localPath: '/b/x.sql' }],
];

describe('CoreClient', () => {
  it.each(CASES)('%s sends its command with exactly its keys', async (method, args, cmd, expected) => {
    const { client, calls } = recorder();
    await (client as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method](...args);
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe(cmd);
    expect(calls[0].args).toEqual(expected);
    const want = COMMANDS[cmd].split(' ').filter(Boolean).sort();
    expect(Object.keys(calls[0].args).sort()).toEqual(want);
  });

  it('has one method for each of the 91 commands', () => {
    expect(Object.keys(COMMANDS)).toHaveLength(91);
    const methods = Object.getOwnPropertyNames(CoreClient.prototype).filter((m) => m !== 'constructor' && m !== 'call');
    expect(methods).toHaveLength(91);
    const covered = new Set(CASES.map((c) => c[2]));
    expect([...covered].sort()).toEqual(Object.keys(COMMANDS).sort());
    const camel = (s: string) => s.replace(/_([a-z])/g, (_, ch: string) => ch.toUpperCase());
    expect(methods.sort()).toEqual(Object.keys(COMMANDS).map(camel).sort());
  });

  it('passes the core failure text through unchanged', async () => {
    const client = new CoreClient(async () => {
      throw 'wrong master password';
    });
    await expect(client.vaultUnlock('x')).rejects.toBe('wrong master password');
    expect(toBase64(new Uint8Array())).toBe('');
  });
});
