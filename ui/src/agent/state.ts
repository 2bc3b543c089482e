// The agent loop's own states: the task phase and its labels, the plan and approval cards and the
// activity entries that the screens draw.

import type { ThreadMessage, ToolCall } from '../ipc/types';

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
