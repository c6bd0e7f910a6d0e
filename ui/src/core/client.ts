// The page's one way to call the core. `COMMANDS` is the page's copy of the core's command table
// (`zorva-headless-core --commands` prints the core's; tests/command_schema.test.ts holds the
// two equal): each command's argument keys with their kinds, in the core's order, and its answer
// kind. `call` is typed from it; the methods below are the screens' conveniences over `call`.
// Methods never catch: a failure rejects with the core's text.
import { toBase64 } from './base64';
import { invoke } from './transport';
import type * as T from './types';

export type InvokeFn = <R = unknown>(cmd: string, args: Record<string, unknown>) => Promise<R>;

/** What each argument kind carries on the page. A kind ending in "?" also takes null. */
interface ArgTypes {
  s64: number; u64: number; u32: number; u16: number; bool: boolean; text: string; 'text list': string[];
  Thresholds: T.Thresholds;
}
type ArgKind = keyof ArgTypes | `${keyof ArgTypes}?`;

/** What each answer kind carries; "list of X" and "X or null" are built from these. */
interface AnswerTypes {
  null: null; text: string; bool: boolean; s64: number; u64: number; u32: number; u16: number; number: number;
  Project: T.Project; Vm: T.Vm; Credential: T.Credential; SshConfigPreview: T.SshConfigPreview;
  MonitorOverview: T.MonitorOverview; MonitorConfig: T.MonitorConfig; MetricSample: T.MetricSample;
  Snapshot: T.Snapshot; VmEvent: T.VmEvent; LoginSummary: T.LoginSummary; LoginSource: T.LoginSource;
  DiskForecast: T.DiskForecast; Thresholds: T.Thresholds; SecurityScore: T.SecurityScore;
  SecurityScorePoint: T.SecurityScorePoint; LocalListing: T.LocalListing; LocalFileStat: T.LocalFileStat;
  SftpOpenResult: T.SftpOpenResult; FileEntry: T.FileEntry; StatEntry: T.StatEntry; DeleteSummary: T.DeleteSummary;
  TransferSummary: T.TransferSummary; DbTarget: T.DbTarget; DbCredential: T.DbCredential;
  TableDescription: T.TableDescription; QueryResult: T.QueryResult; DetectedEngine: T.DetectedEngine;
  BackupJob: T.BackupJob; BackupRun: T.BackupRun; BackupOverview: T.BackupOverview;
}
type AnswerKind = keyof AnswerTypes | `list of ${keyof AnswerTypes}` | `${keyof AnswerTypes} or null` | `list of ${keyof AnswerTypes} or null`;

type ArgValue<K> = K extends `${infer B extends keyof ArgTypes}?` ? ArgTypes[B] | null
  : K extends keyof ArgTypes ? ArgTypes[K] : never;
// "X or null" is outermost: "list of X or null" is an absent list (the core's lists hold no nulls).
type AnswerValue<K> = K extends `${infer I} or null` ? AnswerValue<I> | null
  : K extends `list of ${infer I}` ? AnswerValue<I>[]
  : K extends keyof AnswerTypes ? AnswerTypes[K] : never;

export interface CommandSpec {
  readonly args: Readonly<Record<string, ArgKind>>;
  readonly answer: AnswerKind;
}
const cmd = <const A extends Record<string, ArgKind>, const R extends AnswerKind>(args: A, answer: R) =>
  ({ args, answer }) as const;

// One line per command of the core's table.
export const COMMANDS = {
  // Application and inventory
  ping: cmd({}, 'text'),
  list_projects: cmd({}, 'list of Project'),
  create_project: cmd({ name: 'text', color: 'text' }, 'Project'),
  update_project: cmd({ id: 's64', name: 'text', color: 'text' }, 'Project'),
  delete_project: cmd({ id: 's64' }, 'null'),
  list_vms: cmd({ projectId: 's64' }, 'list of Vm'),
  create_vm: cmd({ projectId: 's64', name: 'text', host: 'text', port: 'u16', protocol: 'text', tags: 'text list' }, 'Vm'),
  update_vm: cmd({ id: 's64', name: 'text', host: 'text', port: 'u16', tags: 'text list', projectId: 's64' }, 'Vm'),
  delete_vm: cmd({ id: 's64' }, 'null'),
  list_credentials: cmd({ vmId: 's64' }, 'list of Credential'),
  delete_credential: cmd({ id: 's64' }, 'null'),
  forget_host_key: cmd({ vmId: 's64' }, 'null'),
  // Vault
  vault_status: cmd({}, 'text'),
  vault_setup: cmd({ masterPassword: 'text' }, 'null'),
  vault_unlock: cmd({ masterPassword: 'text' }, 'null'),
  vault_try_auto_unlock: cmd({}, 'bool'),
  vault_lock: cmd({}, 'null'),
  vault_verify_password: cmd({ masterPassword: 'text' }, 'bool'),
  vault_change_password: cmd({ currentPassword: 'text', newPassword: 'text' }, 'null'),
  add_credential: cmd({ vmId: 's64', username: 'text', secret: 'text', secretType: 'text', passphrase: 'text?' }, 'Credential'),
  // Terminal and import
  ssh_connect: cmd({ vmId: 's64', credentialId: 's64', cols: 'u32', rows: 'u32' }, 'u64'),
  ssh_send_data: cmd({ sessionId: 'u64', data: 'text' }, 'null'),
  ssh_resize: cmd({ sessionId: 'u64', cols: 'u32', rows: 'u32' }, 'null'),
  ssh_disconnect: cmd({ sessionId: 'u64' }, 'null'),
  ssh_config_preview: cmd({ path: 'text?' }, 'SshConfigPreview'),
  // Monitoring, security and reports
  monitor_overview: cmd({}, 'MonitorOverview'),
  monitor_config: cmd({ vmId: 's64' }, 'MonitorConfig or null'),
  monitor_set_enabled: cmd({ vmId: 's64', enabled: 'bool', credentialId: 's64?', intervalSecs: 's64?' }, 'null'),
  monitor_latest: cmd({ vmId: 's64' }, 'MetricSample or null'),
  monitor_latest_all: cmd({}, 'list of MetricSample'),
  monitor_history: cmd({ vmId: 's64', hours: 's64' }, 'list of MetricSample'),
  monitor_poll_now: cmd({ vmId: 's64' }, 'Snapshot'),
  monitor_events: cmd({ limit: 's64?', unacknowledgedOnly: 'bool?' }, 'list of VmEvent'),
  monitor_acknowledge: cmd({ id: 's64?' }, 'u64'),
  monitor_logins: cmd({ vmId: 's64' }, 'LoginSummary'),
  monitor_login_sources: cmd({ vmId: 's64' }, 'list of LoginSource'),
  monitor_disk_forecast: cmd({ vmId: 's64' }, 'list of DiskForecast'),
  monitor_thresholds: cmd({}, 'Thresholds'),
  monitor_set_thresholds: cmd({ thresholds: 'Thresholds' }, 'Thresholds'),
  monitor_probe_command: cmd({}, 'text'),
  monitor_security_score: cmd({ vmId: 's64' }, 'SecurityScore'),
  monitor_security_score_all: cmd({}, 'list of SecurityScore'),
  monitor_security_history: cmd({ vmId: 's64', hours: 's64' }, 'list of SecurityScorePoint'),
  monitor_security_ignore: cmd({ vmId: 's64', checkId: 'text', note: 'text?' }, 'null'),
  monitor_security_unignore: cmd({ vmId: 's64', checkId: 'text' }, 'null'),
  report_preview: cmd({ projectId: 's64', month: 'text' }, 'text'),
  report_save: cmd({ projectId: 's64', month: 'text', path: 'text' }, 'text'),
  // Local files
  local_list: cmd({ path: 'text?' }, 'LocalListing'),
  local_mkdir: cmd({ dir: 'text', name: 'text' }, 'null'),
  local_save_text: cmd({ path: 'text', contents: 'text' }, 'text'),
  local_edit_path: cmd({ name: 'text' }, 'text'),
  local_stat: cmd({ path: 'text' }, 'LocalFileStat'),
  local_open_file: cmd({ path: 'text' }, 'null'),
  local_edit_discard: cmd({ path: 'text' }, 'null'),
  // SFTP
  sftp_open: cmd({ vmId: 's64', credentialId: 's64' }, 'SftpOpenResult'),
  sftp_list: cmd({ sessionId: 'u64', path: 'text' }, 'list of FileEntry'),
  sftp_mkdir: cmd({ sessionId: 'u64', dir: 'text', name: 'text' }, 'null'),
  sftp_delete: cmd({ sessionId: 'u64', path: 'text', isDir: 'bool', isSymlink: 'bool' }, 'null'),
  sftp_delete_dir: cmd({ sessionId: 'u64', path: 'text' }, 'DeleteSummary'),
  sftp_chmod: cmd({ sessionId: 'u64', path: 'text', mode: 'u32' }, 'null'),
  sftp_stat: cmd({ sessionId: 'u64', path: 'text' }, 'StatEntry'),
  sftp_rename: cmd({ sessionId: 'u64', dir: 'text', oldName: 'text', newName: 'text' }, 'null'),
  sftp_download: cmd({ sessionId: 'u64', remotePath: 'text', localPath: 'text' }, 'null'),
  sftp_upload: cmd({ sessionId: 'u64', localPath: 'text', remoteDir: 'text' }, 'null'),
  sftp_download_dir: cmd({ sessionId: 'u64', remoteDir: 'text', localParent: 'text' }, 'TransferSummary'),
  sftp_upload_dir: cmd({ sessionId: 'u64', localDir: 'text', remoteParent: 'text' }, 'TransferSummary'),
  sftp_set_cancel: cmd({ sessionId: 'u64', cancelled: 'bool' }, 'null'),
  sftp_close: cmd({ sessionId: 'u64' }, 'null'),
  // Database operations
  dbops_create_target: cmd({ vmId: 's64', engine: 'text', name: 'text', host: 'text', port: 'u16', sshCredentialId: 's64?' }, 'DbTarget'),
  dbops_list_targets: cmd({ vmId: 's64' }, 'list of DbTarget'),
  dbops_delete_target: cmd({ id: 's64' }, 'null'),
  dbops_add_credential: cmd({ targetId: 's64', username: 'text?', secret: 'text?' }, 'DbCredential'),
  dbops_list_credentials: cmd({ targetId: 's64' }, 'list of DbCredential'),
  dbops_delete_credential: cmd({ id: 's64' }, 'null'),
  dbops_detect_version: cmd({ targetId: 's64' }, 'text'),
  dbops_list_databases: cmd({ targetId: 's64' }, 'list of text'),
  dbops_list_tables: cmd({ targetId: 's64', database: 'text' }, 'list of text'),
  dbops_describe_table: cmd({ targetId: 's64', database: 'text', table: 'text' }, 'TableDescription'),
  dbops_table_data: cmd({ targetId: 's64', database: 'text', table: 'text', limit: 'u32?' }, 'QueryResult'),
  dbops_probe_engines: cmd({ vmId: 's64', sshCredentialId: 's64' }, 'list of DetectedEngine'),
  dbops_console_open: cmd({ targetId: 's64' }, 'u64'),
  dbops_console_query: cmd({ sessionId: 'u64', database: 'text?', sql: 'text' }, 'QueryResult'),
  dbops_console_close: cmd({ sessionId: 'u64' }, 'null'),
  dbops_create_backup_job: cmd({ targetId: 's64', databaseName: 'text?', intervalSecs: 's64', localDestDir: 'text', retentionCount: 's64', maxTotalMb: 's64?' }, 'BackupJob'),
  dbops_list_backup_jobs: cmd({ targetId: 's64' }, 'list of BackupJob'),
  dbops_update_backup_job: cmd({ id: 's64', enabled: 'bool', intervalSecs: 's64', localDestDir: 'text', retentionCount: 's64', maxTotalMb: 's64?' }, 'BackupJob'),
  dbops_delete_backup_job: cmd({ id: 's64' }, 'null'),
  dbops_backup_now: cmd({ jobId: 's64' }, 'null'),
  dbops_backup_history: cmd({ jobId: 's64', limit: 'u32?' }, 'list of BackupRun'),
  dbops_backup_overview: cmd({}, 'BackupOverview'),
  dbops_restore: cmd({ targetId: 's64', database: 'text?', localPath: 'text' }, 'null'),
} as const satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof COMMANDS;
/** The argument object of a command, keyed as the core decodes it. */
export type CommandArgs<C extends CommandName> = { -readonly [K in keyof (typeof COMMANDS)[C]['args']]: ArgValue<(typeof COMMANDS)[C]['args'][K]> };
/** What a command answers. */
export type CommandAnswer<C extends CommandName> = AnswerValue<(typeof COMMANDS)[C]['answer']>;
type ArgsParam<C extends CommandName> = keyof CommandArgs<C> extends never ? [] : [CommandArgs<C>];

const emptyToNull = (v: string | null | undefined) => (v === undefined || v === null || v === '' ? null : v);
const absentToNull = <V>(v: V | undefined | null) => (v === undefined ? null : v);

export class CoreClient {
  constructor(private readonly invokeFn: InvokeFn = invoke as InvokeFn) {}

  /** Calls one command with its typed arguments. */
  call<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<CommandAnswer<C>> {
    return this.invokeFn<CommandAnswer<C>>(cmd, (args[0] ?? {}) as Record<string, unknown>);
  }

  // Application
  ping() { return this.call('ping'); }

  // Vault
  vaultStatus() { return this.call('vault_status') as Promise<T.VaultStatus>; }
  vaultSetup(masterPassword: string) { return this.call('vault_setup', { masterPassword }); }
  vaultUnlock(masterPassword: string) { return this.call('vault_unlock', { masterPassword }); }
  vaultTryAutoUnlock() { return this.call('vault_try_auto_unlock'); }
  vaultLock() { return this.call('vault_lock'); }
  vaultVerifyPassword(masterPassword: string) { return this.call('vault_verify_password', { masterPassword }); }
  vaultChangePassword(currentPassword: string, newPassword: string) {
    return this.call('vault_change_password', { currentPassword, newPassword });
  }

  // Inventory
  listProjects() { return this.call('list_projects'); }
  createProject(name: string, color: string) { return this.call('create_project', { name, color }); }
  deleteProject(id: number) { return this.call('delete_project', { id }); }
  updateProject(id: number, name: string, color: string) { return this.call('update_project', { id, name, color }); }
  listVms(projectId: number) { return this.call('list_vms', { projectId }); }
  createVm(projectId: number, name: string, host: string, port: number, protocol: string, tags: string[]) {
    return this.call('create_vm', { projectId, name, host, port, protocol, tags });
  }
  deleteVm(id: number) { return this.call('delete_vm', { id }); }
  updateVm(id: number, fields: Omit<CommandArgs<'update_vm'>, 'id'>) { return this.call('update_vm', { id, ...fields }); }
  listCredentials(vmId: number) { return this.call('list_credentials', { vmId }); }
  addCredential(vmId: number, username: string, secret: string, secretType: string, passphrase?: string | null) {
    return this.call('add_credential', { vmId, username, secret, secretType, passphrase: emptyToNull(passphrase) });
  }
  deleteCredential(id: number) { return this.call('delete_credential', { id }); }
  forgetHostKey(vmId: number) { return this.call('forget_host_key', { vmId }); }

  // Terminal
  sshConnect(vmId: number, credentialId: number, cols: number, rows: number) {
    return this.call('ssh_connect', { vmId, credentialId, cols, rows });
  }
  sshSendData(sessionId: number, bytes: Uint8Array) { return this.call('ssh_send_data', { sessionId, data: toBase64(bytes) }); }
  sshResize(sessionId: number, cols: number, rows: number) { return this.call('ssh_resize', { sessionId, cols, rows }); }
  sshDisconnect(sessionId: number) { return this.call('ssh_disconnect', { sessionId }); }
  sshConfigPreview(path?: string | null) { return this.call('ssh_config_preview', { path: absentToNull(path) }); }

  // Monitoring, security and reports
  monitorOverview() { return this.call('monitor_overview'); }
  monitorConfig(vmId: number) { return this.call('monitor_config', { vmId }); }
  monitorSetEnabled(vmId: number, enabled: boolean, credentialId: number | null, intervalSecs: number | null) {
    return this.call('monitor_set_enabled', { vmId, enabled, credentialId, intervalSecs });
  }
  monitorLatest(vmId: number) { return this.call('monitor_latest', { vmId }); }
  monitorLatestAll() { return this.call('monitor_latest_all'); }
  monitorHistory(vmId: number, hours: number) { return this.call('monitor_history', { vmId, hours }); }
  monitorPollNow(vmId: number) { return this.call('monitor_poll_now', { vmId }); }
  monitorEvents(limit: number | null, unacknowledgedOnly: boolean | null) {
    return this.call('monitor_events', { limit, unacknowledgedOnly });
  }
  monitorAcknowledge(id: number | null) { return this.call('monitor_acknowledge', { id }); }
  monitorLogins(vmId: number) { return this.call('monitor_logins', { vmId }); }
  monitorLoginSources(vmId: number) { return this.call('monitor_login_sources', { vmId }); }
  monitorDiskForecast(vmId: number) { return this.call('monitor_disk_forecast', { vmId }); }
  monitorThresholds() { return this.call('monitor_thresholds'); }
  monitorSetThresholds(thresholds: T.Thresholds) { return this.call('monitor_set_thresholds', { thresholds }); }
  monitorProbeCommand() { return this.call('monitor_probe_command'); }
  monitorSecurityScore(vmId: number) { return this.call('monitor_security_score', { vmId }); }
  monitorSecurityScoreAll() { return this.call('monitor_security_score_all'); }
  monitorSecurityHistory(vmId: number, hours: number) {
    return this.call('monitor_security_history', { vmId, hours });
  }
  monitorSecurityIgnore(vmId: number, checkId: string, note?: string | null) {
    return this.call('monitor_security_ignore', { vmId, checkId, note: absentToNull(note) });
  }
  monitorSecurityUnignore(vmId: number, checkId: string) { return this.call('monitor_security_unignore', { vmId, checkId }); }
  reportPreview(projectId: number, month: string) { return this.call('report_preview', { projectId, month }); }
  reportSave(projectId: number, month: string, path: string) { return this.call('report_save', { projectId, month, path }); }

  // Local files
  localList(path?: string | null) { return this.call('local_list', { path: absentToNull(path) }); }
  localMkdir(dir: string, name: string) { return this.call('local_mkdir', { dir, name }); }
  localSaveText(path: string, contents: string) { return this.call('local_save_text', { path, contents }); }
  localEditPath(name: string) { return this.call('local_edit_path', { name }); }
  localStat(path: string) { return this.call('local_stat', { path }); }
  localOpenFile(path: string) { return this.call('local_open_file', { path }); }
  localEditDiscard(path: string) { return this.call('local_edit_discard', { path }); }

  // SFTP
  sftpOpen(vmId: number, credentialId: number) { return this.call('sftp_open', { vmId, credentialId }); }
  sftpList(sessionId: number, path: string) { return this.call('sftp_list', { sessionId, path }); }
  sftpMkdir(sessionId: number, dir: string, name: string) { return this.call('sftp_mkdir', { sessionId, dir, name }); }
  sftpDelete(sessionId: number, path: string, isDir: boolean, isSymlink: boolean) {
    return this.call('sftp_delete', { sessionId, path, isDir, isSymlink });
  }
  sftpDeleteDir(sessionId: number, path: string) { return this.call('sftp_delete_dir', { sessionId, path }); }
  sftpChmod(sessionId: number, path: string, mode: number) { return this.call('sftp_chmod', { sessionId, path, mode }); }
  sftpStat(sessionId: number, path: string) { return this.call('sftp_stat', { sessionId, path }); }
  sftpRename(sessionId: number, dir: string, oldName: string, newName: string) {
    return this.call('sftp_rename', { sessionId, dir, oldName, newName });
  }
  sftpDownload(sessionId: number, remotePath: string, localPath: string) {
    return this.call('sftp_download', { sessionId, remotePath, localPath });
  }
  sftpUpload(sessionId: number, localPath: string, remoteDir: string) {
    return this.call('sftp_upload', { sessionId, localPath, remoteDir });
  }
  sftpDownloadDir(sessionId: number, remoteDir: string, localParent: string) {
    return this.call('sftp_download_dir', { sessionId, remoteDir, localParent });
  }
  sftpUploadDir(sessionId: number, localDir: string, remoteParent: string) {
    return this.call('sftp_upload_dir', { sessionId, localDir, remoteParent });
  }
  sftpSetCancel(sessionId: number, cancelled: boolean) { return this.call('sftp_set_cancel', { sessionId, cancelled }); }
  sftpClose(sessionId: number) { return this.call('sftp_close', { sessionId }); }

  // Database operations
  dbopsCreateTarget(vmId: number, engine: T.DbEngine, name: string, host: string, port: number, sshCredentialId: number | null) {
    return this.call('dbops_create_target', { vmId, engine, name, host, port, sshCredentialId });
  }
  dbopsListTargets(vmId: number) { return this.call('dbops_list_targets', { vmId }); }
  dbopsDeleteTarget(id: number) { return this.call('dbops_delete_target', { id }); }
  dbopsAddCredential(targetId: number, username?: string | null, secret?: string | null) {
    return this.call('dbops_add_credential', { targetId, username: emptyToNull(username), secret: emptyToNull(secret) });
  }
  dbopsListCredentials(targetId: number) { return this.call('dbops_list_credentials', { targetId }); }
  dbopsDeleteCredential(id: number) { return this.call('dbops_delete_credential', { id }); }
  dbopsDetectVersion(targetId: number) { return this.call('dbops_detect_version', { targetId }); }
  dbopsListDatabases(targetId: number) { return this.call('dbops_list_databases', { targetId }); }
  dbopsListTables(targetId: number, database: string) { return this.call('dbops_list_tables', { targetId, database }); }
  dbopsDescribeTable(targetId: number, database: string, table: string) {
    return this.call('dbops_describe_table', { targetId, database, table });
  }
  dbopsTableData(targetId: number, database: string, table: string, limit: number | null) {
    return this.call('dbops_table_data', { targetId, database, table, limit });
  }
  dbopsProbeEngines(vmId: number, sshCredentialId: number) {
    return this.call('dbops_probe_engines', { vmId, sshCredentialId });
  }
  dbopsConsoleOpen(targetId: number) { return this.call('dbops_console_open', { targetId }); }
  dbopsConsoleQuery(sessionId: number, sql: string, database?: string | null) {
    return this.call('dbops_console_query', { sessionId, sql, database: absentToNull(database) });
  }
  dbopsConsoleClose(sessionId: number) { return this.call('dbops_console_close', { sessionId }); }
  dbopsCreateBackupJob(
    targetId: number, databaseName: string | null, intervalSecs: number, localDestDir: string,
    retentionCount: number, maxTotalMb: number | null,
  ) {
    return this.call('dbops_create_backup_job', { targetId, databaseName, intervalSecs, localDestDir, retentionCount, maxTotalMb });
  }
  dbopsListBackupJobs(targetId: number) { return this.call('dbops_list_backup_jobs', { targetId }); }
  dbopsUpdateBackupJob(
    id: number, enabled: boolean, intervalSecs: number, localDestDir: string, retentionCount: number, maxTotalMb: number | null,
  ) {
    return this.call('dbops_update_backup_job', { id, enabled, intervalSecs, localDestDir, retentionCount, maxTotalMb });
  }
  dbopsDeleteBackupJob(id: number) { return this.call('dbops_delete_backup_job', { id }); }
  dbopsBackupNow(jobId: number) { return this.call('dbops_backup_now', { jobId }); }
  dbopsBackupHistory(jobId: number, limit: number | null) { return this.call('dbops_backup_history', { jobId, limit }); }
  dbopsBackupOverview() { return this.call('dbops_backup_overview'); }
  dbopsRestore(targetId: number, database: string | null, localPath: string) {
    return this.call('dbops_restore', { targetId, database, localPath });
  }
}

/** The page's client over the real bridge. */
export const core = new CoreClient();
