// The shapes that cross the invoke bridge: the native commands' answers and the conversation sent
// with a turn. Everything that comes from the native side or the model is typed loosely where it
// may be missing or of the wrong type.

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
