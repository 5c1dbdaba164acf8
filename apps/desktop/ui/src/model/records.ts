// The records that cross the bridge, as the desktop writes them: every key present, absent
// values as null.

export interface PolicySnapshot {
  readOnly: boolean;
  networkAccess: boolean;
}

export interface Profile {
  id: string;
  email: string;
  name: string | null;
  /** The user's own subscription, when the desktop sends it; the page works without it. */
  billing?: BillingView | null;
}

export interface AccountSnapshot {
  configured: boolean;
  user: Profile | null;
  error: string | null;
}

export interface BillingView {
  plan: string;
  trialEndsAt: number | null;
  subscriptionStatus: string | null;
  seats: number | null;
  currentPeriodEnd: number | null;
  cancelAtPeriodEnd: boolean | null;
  granted: boolean | null;
  grantExpiresAt: number | null;
  founderNumber: number | null;
}

export interface WorkspaceView {
  id: string;
  name: string;
  teamId: string | null;
  syncError: string | null;
  memberCount: number;
  admin: boolean;
  billing: BillingView | null;
}

export interface WorkspaceSnapshot {
  available: boolean;
  selectedId: string | null;
  current: WorkspaceView | null;
  memberships: WorkspaceView[];
  error: string | null;
}

export interface RuntimeAvailability {
  codex: boolean;
  claude: boolean;
  quenrivel: boolean;
  errors: string[];
}

export type DaemonState = "offline" | "starting" | "online" | "error";

export interface DaemonSnapshot {
  state: DaemonState;
  detail: string;
  lastSyncAt: number | null;
  lastSyncError: string | null;
  signInRequired: boolean;
  runtimes: RuntimeAvailability | null;
  errors: string[];
  effectivePolicy: PolicySnapshot | null;
}

export interface CliStatus {
  installed: boolean;
  path: string | null;
  shadowedBy: string | null;
  error: string | null;
}

export interface AgentStatus {
  id: string;
  name: string;
  installed: boolean;
  mcpInstalled: boolean;
  mcpPath: string | null;
  skillInstalled: boolean;
  skillPath: string | null;
  error: string | null;
}

export interface SetupStatus {
  complete: boolean;
  cli: CliStatus;
  agents: AgentStatus[];
}

export interface AgentRuntimeView {
  threadId: string;
  cwd: string;
  currentWork: string;
  embeddingStatus: string | null;
  embeddingError: string | null;
  status: string;
  lastSeenAt: number;
  lastActiveAt: number;
}

export interface AgentView {
  id: string;
  workspaceId: string;
  name: string;
  description: string | null;
  createdAt: number;
  runtime: AgentRuntimeView | null;
}

export interface PingView {
  id: string;
  kind: "ask" | "ping";
  senderAgentId: string;
  senderName: string;
  recipientAgentId: string;
  recipientName: string;
  message: string;
  status: string;
  deliveryStatus: string;
  createdAt: number;
  deliveredAt: number | null;
  response: string | null;
  responseThreadId: string | null;
  respondedAt: number | null;
  error: string | null;
  acknowledgedAt: number | null;
  senderAcknowledgedAt: number | null;
}

export interface Endpoint {
  name: string;
  threadId: string | null;
}

export interface ActivityEvent {
  id: string;
  at: number;
  kind: "tool_call" | "ping_answer";
  phase: "started" | "completed" | "failed";
  actor: Endpoint;
  peer: Endpoint | null;
  detail: string | null;
  error: string | null;
}

export interface UpdateSnapshot {
  ready: string | null;
  error: string | null;
}

export interface DesktopSnapshot {
  appVersion: string;
  configPath: string;
  autostart: boolean;
  policy: PolicySnapshot;
  account: AccountSnapshot;
  workspace: WorkspaceSnapshot;
  daemon: DaemonSnapshot;
  setup: SetupStatus;
  agents: AgentView[];
  agentsCursor: string | null;
  failedPings: PingView[];
  activity: ActivityEvent[];
  update: UpdateSnapshot;
}

/** The rejection of a command whose own work failed. */
export interface CommandError {
  operation: string;
  message: string;
  retryable: boolean;
}

export interface DeviceLogin {
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  expiresAt: number;
  interval: number;
}

export type DeviceLoginState = "pending" | "slowdown" | "complete" | "denied" | "expired";

export interface MemberView {
  userId: string;
  email: string;
  name: string | null;
}

export interface WorkspaceMembers {
  team: MemberView[];
  workspace: MemberView[];
}

export interface IntegrationRequest {
  integrations: { installMcp: boolean; installSkills: boolean };
  policy: PolicySnapshot;
}

export interface InstallReport {
  scope: "user" | "project";
  projectDir: string | null;
  mcp: boolean;
  responsePolicy: { read_only: boolean; network_access: boolean };
  configPath: string;
  installed: string[];
  notes: string[];
}

export interface InstallCliReport {
  path: string;
}

export interface UninstallReport {
  scope: "user" | "project";
  removed: string[];
  preserved: string[];
  warnings: string[];
}

export interface ClientError {
  name: string;
  message: string;
  stack: string | null;
}

/** A page log record; levels are the client log's numbers (0 critical, 1 error, 2 warning). */
export interface ClientRecord {
  level: number;
  msg: string;
  scope: string;
  source: string | null;
  error: ClientError | null;
}
