// The page's one way to call the core: one method per command, arguments sent under the
// command's camelCase keys. Methods never catch: a failure rejects with the core's text.
import { toBase64 } from './base64';
import { invoke } from './transport';
import type * as T from './types';

export type InvokeFn = <R = unknown>(cmd: string, args: Record<string, unknown>) => Promise<R>;

const emptyToNull = (v: string | null | undefined) => (v === undefined || v === null || v === '' ? null : v);
const absentToNull = <V>(v: V | undefined | null) => (v === undefined ? null : v);

export class CoreClient {
  constructor(private readonly call: InvokeFn = invoke as InvokeFn) {}

  private c<R>(cmd: string, args: Record<string, unknown> = {}): Promise<R> {
    return this.call<R>(cmd, args);
  }

  // Application
  ping() { return this.c<string>('ping'); }

  // Vault
  vaultStatus() { return this.c<T.VaultStatus>('vault_status'); }
  vaultSetup(masterPassword: string) { return this.c<null>('vault_setup', { masterPassword }); }
  vaultUnlock(masterPassword: string) { return this.c<null>('vault_unlock', { masterPassword }); }
  vaultTryAutoUnlock() { return this.c<boolean>('vault_try_auto_unlock'); }
  vaultLock() { return this.c<null>('vault_lock'); }
  vaultVerifyPassword(masterPassword: string) { return this.c<boolean>('vault_verify_password', { masterPassword }); }
  vaultChangePassword(currentPassword: string, newPassword: string) {
    return this.c<null>('vault_change_password', { currentPassword, newPassword });
  }

  // Inventory
  listProjects() { return this.c<T.Project[]>('list_projects'); }
  createProject(name: string, color: string) { return this.c<T.Project>('create_project', { name, color }); }
  deleteProject(id: number) { return this.c<null>('delete_project', { id }); }
  updateProject(id: number, name: string, color: string) { return this.c<T.Project>('update_project', { id, name, color }); }
  listVms(projectId: number) { return this.c<T.Vm[]>('list_vms', { projectId }); }
  createVm(projectId: number, name: string, host: string, port: number, protocol: string, tags: string[]) {
    return this.c<T.Vm>('create_vm', { projectId, name, host, port, protocol, tags });
  }
  deleteVm(id: number) { return this.c<null>('delete_vm', { id }); }
  updateVm(id: number, fields: T.VmFields) { return this.c<T.Vm>('update_vm', { id, ...fields }); }
  listCredentials(vmId: number) { return this.c<T.Credential[]>('list_credentials', { vmId }); }
  addCredential(vmId: number, username: string, secret: string, secretType: string, passphrase?: string | null) {
    return this.c<T.Credential>('add_credential', { vmId, username, secret, secretType, passphrase: emptyToNull(passphrase) });
  }
  deleteCredential(id: number) { return this.c<null>('delete_credential', { id }); }
  forgetHostKey(vmId: number) { return this.c<null>('forget_host_key', { vmId }); }

  // Terminal
  sshConnect(vmId: number, credentialId: number, cols: number, rows: number) {
    return this.c<number>('ssh_connect', { vmId, credentialId, cols, rows });
  }
  sshSendData(sessionId: number, bytes: Uint8Array) { return this.c<null>('ssh_send_data', { sessionId, data: toBase64(bytes) }); }
  sshResize(sessionId: number, cols: number, rows: number) { return this.c<null>('ssh_resize', { sessionId, cols, rows }); }
  sshDisconnect(sessionId: number) { return this.c<null>('ssh_disconnect', { sessionId }); }
  sshConfigPreview(path?: string | null) { return this.c<T.SshConfigPreview>('ssh_config_preview', { path: absentToNull(path) }); }

  // Monitoring, security and reports
  monitorOverview() { return this.c<T.MonitorOverview>('monitor_overview'); }
  monitorConfig(vmId: number) { return this.c<T.MonitorConfig | null>('monitor_config', { vmId }); }
  monitorSetEnabled(vmId: number, enabled: boolean, credentialId: number | null, intervalSecs: number | null) {
    return this.c<null>('monitor_set_enabled', { vmId, enabled, credentialId, intervalSecs });
  }
  monitorLatest(vmId: number) { return this.c<T.MetricSample | null>('monitor_latest', { vmId }); }
  monitorLatestAll() { return this.c<T.MetricSample[]>('monitor_latest_all'); }
  monitorHistory(vmId: number, hours: number) { return this.c<T.MetricSample[]>('monitor_history', { vmId, hours }); }
  monitorPollNow(vmId: number) { return this.c<T.Snapshot>('monitor_poll_now', { vmId }); }
  monitorEvents(limit: number | null, unacknowledgedOnly: boolean | null) {
    return this.c<T.VmEvent[]>('monitor_events', { limit, unacknowledgedOnly });
  }
  monitorAcknowledge(id: number | null) { return this.c<number>('monitor_acknowledge', { id }); }
  monitorLogins(vmId: number) { return this.c<T.LoginSummary>('monitor_logins', { vmId }); }
  monitorLoginSources(vmId: number) { return this.c<T.LoginSource[]>('monitor_login_sources', { vmId }); }
  monitorDiskForecast(vmId: number) { return this.c<T.DiskForecast[]>('monitor_disk_forecast', { vmId }); }
  monitorThresholds() { return this.c<T.Thresholds>('monitor_thresholds'); }
  monitorSetThresholds(thresholds: T.Thresholds) { return this.c<T.Thresholds>('monitor_set_thresholds', { thresholds }); }
  monitorProbeCommand() { return this.c<string>('monitor_probe_command'); }
  monitorSecurityScore(vmId: number) { return this.c<T.SecurityScore>('monitor_security_score', { vmId }); }
  monitorSecurityScoreAll() { return this.c<T.SecurityScore[]>('monitor_security_score_all'); }
  monitorSecurityHistory(vmId: number, hours: number) {
    return this.c<T.SecurityScorePoint[]>('monitor_security_history', { vmId, hours });
  }
  monitorSecurityIgnore(vmId: number, checkId: string, note?: string | null) {
    return this.c<null>('monitor_security_ignore', { vmId, checkId, note: absentToNull(note) });
  }
  monitorSecurityUnignore(vmId: number, checkId: string) { return this.c<null>('monitor_security_unignore', { vmId, checkId }); }
  reportPreview(projectId: number, month: string) { return this.c<string>('report_preview', { projectId, month }); }
  reportSave(projectId: number, month: string, path: string) { return this.c<string>('report_save', { projectId, month, path }); }

  // Local files
  localList(path?: string | null) { return this.c<T.LocalListing>('local_list', { path: absentToNull(path) }); }
  localMkdir(dir: string, name: string) { return this.c<null>('local_mkdir', { dir, name }); }
  localSaveText(path: string, contents: string) { return this.c<string>('local_save_text', { path, contents }); }
  localEditPath(name: string) { return this.c<string>('local_edit_path', { name }); }
  localStat(path: string) { return this.c<T.LocalFileStat>('local_stat', { path }); }
  localOpenFile(path: string) { return this.c<null>('local_open_file', { path }); }
  localEditDiscard(path: string) { return this.c<null>('local_edit_discard', { path }); }

  // SFTP
  sftpOpen(vmId: number, credentialId: number) { return this.c<T.SftpOpenResult>('sftp_open', { vmId, credentialId }); }
  sftpList(sessionId: number, path: string) { return this.c<T.FileEntry[]>('sftp_list', { sessionId, path }); }
  sftpMkdir(sessionId: number, dir: string, name: string) { return this.c<null>('sftp_mkdir', { sessionId, dir, name }); }
  sftpDelete(sessionId: number, path: string, isDir: boolean, isSymlink: boolean) {
    return this.c<null>('sftp_delete', { sessionId, path, isDir, isSymlink });
  }
  sftpDeleteDir(sessionId: number, path: string) { return this.c<T.DeleteSummary>('sftp_delete_dir', { sessionId, path }); }
  sftpChmod(sessionId: number, path: string, mode: number) { return this.c<null>('sftp_chmod', { sessionId, path, mode }); }
  sftpStat(sessionId: number, path: string) { return this.c<T.StatEntry>('sftp_stat', { sessionId, path }); }
  sftpRename(sessionId: number, dir: string, oldName: string, newName: string) {
    return this.c<null>('sftp_rename', { sessionId, dir, oldName, newName });
  }
  sftpDownload(sessionId: number, remotePath: string, localPath: string) {
    return this.c<null>('sftp_download', { sessionId, remotePath, localPath });
  }
  sftpUpload(sessionId: number, localPath: string, remoteDir: string) {
    return this.c<null>('sftp_upload', { sessionId, localPath, remoteDir });
  }
  sftpDownloadDir(sessionId: number, remoteDir: string, localParent: string) {
    return this.c<T.TransferSummary>('sftp_download_dir', { sessionId, remoteDir, localParent });
  }
  sftpUploadDir(sessionId: number, localDir: string, remoteParent: string) {
    return this.c<T.TransferSummary>('sftp_upload_dir', { sessionId, localDir, remoteParent });
  }
  sftpSetCancel(sessionId: number, cancelled: boolean) { return this.c<null>('sftp_set_cancel', { sessionId, cancelled }); }
  sftpClose(sessionId: number) { return this.c<null>('sftp_close', { sessionId }); }

  // Database operations
  dbopsCreateTarget(vmId: number, engine: T.DbEngine, name: string, host: string, port: number, sshCredentialId: number | null) {
    return this.c<T.DbTarget>('dbops_create_target', { vmId, engine, name, host, port, sshCredentialId });
  }
  dbopsListTargets(vmId: number) { return this.c<T.DbTarget[]>('dbops_list_targets', { vmId }); }
  dbopsDeleteTarget(id: number) { return this.c<null>('dbops_delete_target', { id }); }
  dbopsAddCredential(targetId: number, username?: string | null, secret?: string | null) {
    return this.c<T.DbCredential>('dbops_add_credential', { targetId, username: emptyToNull(username), secret: emptyToNull(secret) });
  }
  dbopsListCredentials(targetId: number) { return this.c<T.DbCredential[]>('dbops_list_credentials', { targetId }); }
  dbopsDeleteCredential(id: number) { return this.c<null>('dbops_delete_credential', { id }); }
  dbopsDetectVersion(targetId: number) { return this.c<string>('dbops_detect_version', { targetId }); }
  dbopsListDatabases(targetId: number) { return this.c<string[]>('dbops_list_databases', { targetId }); }
  dbopsListTables(targetId: number, database: string) { return this.c<string[]>('dbops_list_tables', { targetId, database }); }
  dbopsDescribeTable(targetId: number, database: string, table: string) {
    return this.c<T.TableDescription>('dbops_describe_table', { targetId, database, table });
  }
  dbopsTableData(targetId: number, database: string, table: string, limit: number | null) {
    return this.c<T.QueryResult>('dbops_table_data', { targetId, database, table, limit });
  }
  dbopsProbeEngines(vmId: number, sshCredentialId: number) {
    return this.c<T.DetectedEngine[]>('dbops_probe_engines', { vmId, sshCredentialId });
  }
  dbopsConsoleOpen(targetId: number) { return this.c<number>('dbops_console_open', { targetId }); }
  dbopsConsoleQuery(sessionId: number, sql: string, database?: string | null) {
    return this.c<T.QueryResult>('dbops_console_query', { sessionId, sql, database: absentToNull(database) });
  }
  dbopsConsoleClose(sessionId: number) { return this.c<null>('dbops_console_close', { sessionId }); }
  dbopsCreateBackupJob(
    targetId: number, databaseName: string | null, intervalSecs: number, localDestDir: string,
    retentionCount: number, maxTotalMb: number | null,
  ) {
    return this.c<T.BackupJob>('dbops_create_backup_job', { targetId, databaseName, intervalSecs, localDestDir, retentionCount, maxTotalMb });
  }
  dbopsListBackupJobs(targetId: number) { return this.c<T.BackupJob[]>('dbops_list_backup_jobs', { targetId }); }
  dbopsUpdateBackupJob(
    id: number, enabled: boolean, intervalSecs: number, localDestDir: string, retentionCount: number, maxTotalMb: number | null,
  ) {
    return this.c<T.BackupJob>('dbops_update_backup_job', { id, enabled, intervalSecs, localDestDir, retentionCount, maxTotalMb });
  }
  dbopsDeleteBackupJob(id: number) { return this.c<null>('dbops_delete_backup_job', { id }); }
  dbopsBackupNow(jobId: number) { return this.c<null>('dbops_backup_now', { jobId }); }
  dbopsBackupHistory(jobId: number, limit: number | null) { return this.c<T.BackupRun[]>('dbops_backup_history', { jobId, limit }); }
  dbopsBackupOverview() { return this.c<T.BackupOverview>('dbops_backup_overview'); }
  dbopsRestore(targetId: number, database: string | null, localPath: string) {
    return this.c<null>('dbops_restore', { targetId, database, localPath });
  }
}

/** The page's client over the real bridge. */
export const core = new CoreClient();
