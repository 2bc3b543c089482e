// Shapes shared by the agent loop, the screens and the panels. Everything that comes from the
// native side or the model is typed loosely where it may be missing or of the wrong type.

export type TaskPhase =
  | 'IDLE'
  | 'UNDERSTANDING'
  | 'PLANNING'
  | 'EXECUTING'
  | 'REVIEWING'
  | 'COMPLETED'
  | 'FAILED'
  | 'CANCELLED';

export const BUSY_PHASES: ReadonlySet<TaskPhase> = new Set(['UNDERSTANDING', 'PLANNING', 'EXECUTING']);

export const STATE_LABELS: Record<TaskPhase, string> = {
  IDLE: 'Ready',
  UNDERSTANDING: 'Understanding',
  PLANNING: 'Zandrel needs approval',
  EXECUTING: 'Zandrel is working…',
  REVIEWING: 'Review changes',
  COMPLETED: 'Completed',
  FAILED: 'Needs attention',
  CANCELLED: 'Cancelled',
};

export type Autonomy = 'safe' | 'balanced' | 'full' | string;

export interface ToolCall {
  id?: unknown;
  function?: { name?: unknown; arguments?: unknown };
  [key: string]: unknown;
}

export interface ThreadMessage {
  role: 'user' | 'assistant' | 'tool' | string;
  content: string;
  tool_calls?: unknown;
  tool_call_id?: unknown;
}

export interface PlanCard {
  summary: string;
  steps: string[];
}

export interface PendingApproval {
  call: ToolCall;
  args: Record<string, unknown>;
  messages: ThreadMessage[];
  kind: 'plan' | 'write';
}

export type ActivityStatus = 'running' | 'done' | 'failed';

export interface ActivityEntry {
  id: string;
  title: string;
  detail: string;
  status: ActivityStatus;
}

export interface TreeNode {
  name: string;
  path: string;
  type: string;
  children: TreeNode[] | null;
}

export interface ProjectIndex {
  fileCount: number;
  languages: Record<string, number>;
  configs: string[];
  instructionsDetected: boolean;
}

export interface FileChange {
  path: string;
  status: string;
  additions: number;
  deletions: number;
  diff: string;
  checkpointId: string;
}

export interface ProjectSnapshot {
  root: string;
  tree: TreeNode[];
  changes: FileChange[];
  index: ProjectIndex;
}

export interface ReadResult {
  content: string;
  hash: string | null;
  path: string;
  protected: boolean;
}

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
