// Record shapes the core answers and the events it sends. Project, Vm and Credential use the
// core's snake_case keys; every other record uses camelCase, exactly as the core writes them.

export type VaultStatus = 'uninitialized' | 'locked' | 'unlocked';

export interface Project {
  id: number;
  name: string;
  color: string;
  created_at: string;
}

export interface Vm {
  id: number;
  project_id: number;
  name: string;
  host: string;
  port: number;
  protocol: string;
  tags: string[];
  last_connected_at: string | null;
}

/** A machine together with the whole project it belongs to (cross-project lists). */
export interface VmWithProject extends Vm {
  project: Project;
}

export interface Credential {
  id: number;
  vm_id: number;
  username: string;
  secret_type: 'password' | 'ssh_key' | string;
}

export interface VmFields {
  name?: string;
  host?: string;
  port?: number;
  tags?: string[];
  projectId?: number;
}

export interface SshConfigHost {
  alias: string;
  hostname: string;
  port: number;
  user: string | null;
  identityFile: string | null;
  [key: string]: unknown;
}
export interface SshConfigPreview {
  path: string;
  hosts: SshConfigHost[];
  [key: string]: unknown;
}

export interface MonitorConfig {
  vmId: number;
  enabled: boolean;
  credentialId: number | null;
  intervalSecs: number;
}

export interface DiskUsage {
  mount: string;
  usedKb: number;
  totalKb: number;
  pct: number | null;
}

export interface MetricSample {
  vmId: number;
  ts: string;
  cpuPct: number | null;
  memUsedKb: number | null;
  memTotalKb: number | null;
  swapUsedKb: number | null;
  swapTotalKb: number | null;
  load1: number | null;
  uptimeSecs: number | null;
  netRxBps: number | null;
  netTxBps: number | null;
  /** JSON text of a DiskUsage list, parsed by the page. */
  disks: string;
  diskMaxPct: number | null;
}

export interface Snapshot {
  vmId: number;
  at: string;
  uptimeSecs: number | null;
  load1: number | null;
  cpuPct: number | null;
  memUsedKb: number | null;
  memTotalKb: number | null;
  swapUsedKb: number | null;
  swapTotalKb: number | null;
  netRxBps: number | null;
  netTxBps: number | null;
  disks: DiskUsage[];
  procs: ProcessInfo[];
  procsMem: ProcessInfo[];
  packages: PackageInfo[];
  /** Disks beyond the 64 a snapshot keeps (a host with hundreds of mounts). Always sent by the
   *  core; absent on a snapshot the page rebuilt from a stored sample, which does not know it. */
  disksOmitted?: number;
  /** Processes beyond the 32 per list a snapshot keeps (both lists together); as above. */
  procsOmitted?: number;
  [key: string]: unknown;
}

export interface ProcessInfo {
  command: string;
  cpuPct: number | null;
  memPct: number | null;
}

export interface PackageInfo {
  name: string;
  version: string;
  installedAt?: string | null;
  category?: string | null;
}

export interface VmEvent {
  id: number;
  vmId: number;
  vmName: string;
  ts: string;
  kind: string;
  severity: string;
  title: string;
  detail: string | null;
  acknowledged: boolean;
}

export interface MonitorOverview {
  active: number;
  enabledVmIds: number[];
  unacknowledgedEvents: number;
  retentionDays: number;
}

export interface LoginRecord {
  outcome: string;
  user: string;
  ip: string;
  method: string;
  at: string;
  hour?: number | null;
  [key: string]: unknown;
}
export interface LoginSummary {
  accepted: LoginRecord[];
  failedByIp: [string, number][];
  totalFailed: number;
  banned: string[];
}

export interface LoginSource {
  username: string;
  subnet: string;
  hits: number;
}

export interface DiskForecast {
  mount: string;
  growthKbPerDay: number;
  daysUntilFull: number | null;
}

/** Alert limits; the core reads and writes the record whole. */
export interface Thresholds {
  diskWarnPct: number;
  diskCritPct: number;
  memWarnPct: number;
  cpuWarnPct: number;
  diskForecastDays: number;
  [key: string]: unknown;
}

export interface SecurityScore {
  vmId: number;
  overallPct: number | null;
  categories: SecurityCategory[];
  checks: SecurityCheck[];
  evaluated: number;
  total: number;
  ignored: number;
}

export interface SecurityCategory {
  category: string;
  pct: number | null;
}

export interface SecurityCheck {
  id: string;
  category: string;
  status: string;
  detail: string;
  ignoreNote?: string | null;
}

export interface SecurityScorePoint {
  vmId: number;
  ts: string;
  overallPct: number | null;
  evaluated: number;
  total: number;
}

export interface FileEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink: boolean;
  size: number | null;
  modified: string | null;
  permissions: number | null;
  rwx: string | null;
}

export interface StatEntry {
  path: string;
  name: string;
  size: number | null;
  permissions: number | null;
  octal: string | null;
  rwx: string | null;
  uid: number | null;
  gid: number | null;
  user: string | null;
  group: string | null;
  modified: string | null;
  isDir: boolean;
  isSymlink: boolean;
  linkTarget: string | null;
}

export interface LocalListing {
  path: string;
  parent: string | null;
  separator: string;
  entries: FileEntry[];
}

export interface LocalFileStat {
  size: number;
  modifiedMs: number;
}

export interface SftpOpenResult {
  sessionId: number;
  initialPath: string;
}

export interface TransferProgress {
  sessionId: number;
  direction: 'upload' | 'download';
  fileName: string;
  transferred: number;
  total: number | null;
  bytesPerSec: number;
  etaSecs: number | null;
  done: boolean;
}

export interface TreeProgress {
  sessionId: number;
  direction: 'upload' | 'download';
  rootName: string;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  currentFile: string;
  bytesPerSec: number;
  etaSecs: number | null;
  done: boolean;
}

export interface TransferFailure {
  path: string;
  reason: string;
}

export interface TransferSummary {
  files: number;
  bytes: number;
  skippedSymlinks: number;
  /** FIFOs, sockets and devices left out of a folder transfer. */
  skippedSpecial: number;
  failures: TransferFailure[];
  failureCount: number;
  cancelled: boolean;
}

export interface DeleteSummary {
  files: number;
  directories: number;
  failures: TransferFailure[];
  failureCount: number;
  cancelled: boolean;
}

export type DbEngine = 'mysql' | 'postgres' | 'mongodb' | 'redis';

export interface DbTarget {
  id: number;
  vmId: number;
  engine: DbEngine;
  name: string;
  host: string;
  port: number;
  sshCredentialId: number | null;
  createdAt: string;
}

export interface DbCredential {
  id: number;
  targetId: number;
  username: string | null;
}

export interface BackupJob {
  id: number;
  targetId: number;
  databaseName: string | null;
  enabled: boolean;
  intervalSecs: number;
  localDestDir: string;
  retentionCount: number;
  maxTotalMb: number | null;
  lastRunAt: string | null;
  lastStatus: string | null;
  lastError: string | null;
  createdAt: string;
}

export interface BackupRun {
  id: number;
  jobId: number;
  startedAt: string;
  finishedAt: string | null;
  status: string;
  localPath: string | null;
  sizeBytes: number | null;
  error: string | null;
}

export interface BackupOverview {
  totalTargets: number;
  totalJobs: number;
  failingJobs: number;
  failuresLast24h: number;
}

export interface DetectedEngine {
  engine: DbEngine;
  port: number;
  source: string;
}

export interface ColumnInfo {
  [key: string]: unknown;
}

export interface TableDescription {
  columns: ColumnInfo[];
  raw: string;
}

export interface QueryResult {
  columns: string[];
  rows: string[][];
  raw: string;
}

// Event payloads.
export interface SshOutputPayload {
  sessionId: number;
  data: string;
}
export interface SshExitPayload {
  sessionId: number;
  message: string;
}
export interface HostKeyMismatchPayload {
  host: string;
  port: number;
  keyType: string;
  expected: string | null;
  presented: string;
}
export interface MonitorSamplePayload {
  snapshot: Snapshot;
}
export interface BackupProgress {
  jobId: number;
  bytesWritten: number;
}
/** A drag of local files over the window, from another program (the shell's drop events). */
export interface DragPayload {
  paths: string[];
  position: { x: number; y: number };
}
export interface BackupDone {
  jobId: number;
  status: string;
  error: string | null;
}

/** Every core event the page listens to, with its payload. */
export interface CoreEvents {
  'ssh-output': SshOutputPayload;
  'ssh-exit': SshExitPayload;
  'ssh-host-key-mismatch': HostKeyMismatchPayload;
  'sftp-progress': TransferProgress;
  'sftp-tree-progress': TreeProgress;
  'drag-enter': DragPayload;
  'drag-over': DragPayload;
  'drag-leave': Record<string, never>;
  'drag-drop': DragPayload;
  'monitor-sample': MonitorSamplePayload;
  'monitor-event': VmEvent;
  'monitor-event-count': number;
  'security-sample': SecurityScore;
  'db-backup-progress': BackupProgress;
  'db-backup-done': BackupDone;
  'db-restore-progress': number;
}
