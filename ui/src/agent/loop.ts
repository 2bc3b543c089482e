// The agent loop: one task from the user's request to review, completion, failure or cancel.
// Every step is an awaited native command; the state lives with the caller (AppRoot), which
// hands in its setters and live getters, so the loop runs the same under React and in tests.

import type { ActivityEntry, ActivityStatus, PendingApproval, PlanCard, TaskPhase } from './state';
import type { FileChange, Invoke, ProjectSnapshot, ThreadMessage, ToolCall } from '../ipc/types';

export const TURN_LIMIT = 30;
export const PLAN_RULE = 'A plan must be approved before Zandrel can change files.';
export const TURN_LIMIT_TEXT = 'Zandrel reached its safe turn limit.';
export const CANCELLED_TEXT = 'Task cancelled.';
export const NO_INSTRUCTIONS = 'No ZANDREL.md file is present.';
export const REJECTED_TEXT = 'User rejected this proposed file operation.';
const USER_MESSAGE_MARK = '\n\nOPEN PROJECT:';

export const WRITE_TOOLS: ReadonlySet<string> = new Set(['write_file', 'create_file', 'apply_patch', 'delete_file']);

// Values shared by every run, read live at each use. `run` names the live run: a stopped run
// keeps its old number and so drops whatever still arrives for it, also after a new request
// has cleared `cancelled`.
export interface RunFlags {
  cancelled: boolean;
  planApproved: boolean;
  startTime: number;
  run: number;
  lastRun: number;
}

export function newRunFlags(): RunFlags {
  return { cancelled: false, planApproved: false, startTime: 0, run: 0, lastRun: 0 };
}

export interface TurnChannel {
  arg: unknown;
  close(): void;
}

export interface AgentEnv {
  invoke: Invoke;
  openChannel(onmessage: (message: unknown) => void): TurnChannel;
  now(): number;
  uuid(): string;
  flags: RunFlags;
  getProject(): ProjectSnapshot | null;
  getModelChoice(): string;
  getAutonomy(): string;
  getPrompt(): string;
  getThread(): ThreadMessage[];
  getPending(): PendingApproval | null;
  setPhase(phase: TaskPhase): void;
  setTaskId(id: string): void;
  getTaskId(): string;
  setPlan(plan: PlanCard | null): void;
  setPending(pending: PendingApproval | null): void;
  setThread(thread: ThreadMessage[]): void;
  setActivity(update: (rows: ActivityEntry[]) => ActivityEntry[]): void;
  // The streamed text of the running turn: emptied, or a delta appended to it.
  clearStreamed(): void;
  appendStreamed(piece: string): void;
  setResult(text: string): void;
  setError(text: string): void;
  setAccepted(paths: Set<string>): void;
  setChanges(changes: FileChange[]): void;
  setPrompt(text: string): void;
}

// The text of a failure: a native command's message as it came, or what the page raised itself
// written as the script engine writes an error ("Error: ...").
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return String(failure);
  try {
    return String(failure);
  } catch {
    return 'Error: Unknown failure';
  }
}

// The deepest nesting of arrays and objects that is parsed, as on the native side: anything deeper
// is not, since walking such a value (copying, writing, turning it into text) is recursive and would
// end the run.
const MAX_JSON_DEPTH = 127;

// Whether the JSON text opens more than MAX_JSON_DEPTH levels of arrays or objects, outside strings.
function nestedTooDeep(text: string): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // a backslash escapes the next character
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if ((c === 0x5d || c === 0x7d) && depth > 0) {
      depth--;
    }
  }
  return false;
}

// The arguments text of a tool call as an object; anything that does not parse to an object
// (including the JSON text null, and values nested too deep) counts as an empty object.
export function parseToolArguments(text: unknown): Record<string, unknown> {
  try {
    if (typeof text === 'string' && nestedTooDeep(text)) return {};
    const value: unknown = JSON.parse(text as string);
    return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// Missing, null, false, zero and empty count as absent.
function argText(value: unknown): string | null {
  return value ? String(value) : null;
}

export function toolName(call: unknown): string {
  const fn = call !== null && typeof call === 'object' ? (call as ToolCall).function : undefined;
  const name = fn !== null && typeof fn === 'object' ? fn.name : undefined;
  return name === undefined || name === null ? '' : String(name);
}

function toolArgumentsText(call: unknown): unknown {
  const fn = call !== null && typeof call === 'object' ? (call as ToolCall).function : undefined;
  return fn !== null && typeof fn === 'object' ? fn.arguments : undefined;
}

function callId(call: unknown): unknown {
  return call !== null && typeof call === 'object' ? (call as ToolCall).id : undefined;
}

export function toolTitle(name: string): string {
  return name.replaceAll('_', ' ');
}

function numberOrZero(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function member(value: unknown, key: string): unknown {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;
}

// The completion source: model key, elapsed time, change count, tokens and cost of the last turn.
export function completionSource(result: unknown, changeCount: number, elapsedMs: number, modelChoice: string): string {
  const key = member(member(result, 'model'), 'key');
  const model = key === undefined || key === null || key === '' ? modelChoice : String(key);
  const usage = member(result, 'usage');
  const tokens = numberOrZero(member(usage, 'inputTokens')) + numberOrZero(member(usage, 'outputTokens'));
  const cost = numberOrZero(member(usage, 'providerCostUsd'));
  return `m=${model};ms=${elapsedMs};f=${changeCount};t=${tokens};c=${cost}`;
}

// The bubble text of a user message: the request without the project context that follows it.
export function requestText(content: unknown): string {
  const text = typeof content === 'string' ? content : String(content ?? '');
  const at = text.indexOf(USER_MESSAGE_MARK);
  return at < 0 ? text : text.slice(0, at);
}

class StaleRun extends Error {}

export function createAgent(env: AgentEnv) {
  const { flags } = env;

  const elapsed = () => Math.max(0, Math.floor(env.now() - flags.startTime));
  const isLive = (run: number) => run !== 0 && flags.run === run;

  function sendUsageEvent(eventType: string, source: string): void {
    try {
      env.invoke('zandrel_event', { eventType, source: source.slice(0, 80) }).catch(() => {});
    } catch {
      // A usage event never disturbs the page.
    }
  }

  function addActivity(title: string, detail = '', status: ActivityStatus = 'running'): string {
    const id = env.uuid();
    env.setActivity((rows) => [...rows, { id, title, detail, status }]);
    return id;
  }

  function updateActivity(id: string, status: ActivityStatus, detail?: string): void {
    env.setActivity((rows) =>
      rows.map((row) => (row.id === id ? { ...row, status, detail: detail ? detail : row.detail } : row)),
    );
  }

  function failTask(failure: unknown): void {
    env.setPhase('FAILED');
    env.setError(failureText(failure));
    sendUsageEvent('zandrel_task_failed', `m=${env.getModelChoice()};ms=${elapsed()}`);
  }

  async function cancelTask(): Promise<void> {
    flags.cancelled = true;
    flags.run = 0;
    try {
      await env.invoke('task_cancel');
    } catch {
      // The page marks the task cancelled whatever the native side answers.
    }
    env.setPhase('CANCELLED');
    env.setPending(null);
    sendUsageEvent('zandrel_task_cancelled', `m=${env.getModelChoice()};ms=${elapsed()}`);
  }

  async function refreshChanges(): Promise<FileChange[]> {
    const answer = await env.invoke('task_changes');
    const changes = Array.isArray(answer) ? (answer as FileChange[]) : [];
    if (env.getProject()) env.setChanges(changes);
    return changes;
  }

  function completionMetrics(result: unknown, changeCount: number): string {
    return completionSource(result, changeCount, elapsed(), env.getModelChoice());
  }

  async function runTool(call: ToolCall, args: Record<string, unknown>): Promise<unknown> {
    const name = toolName(call);
    const path = argText(args.path) ?? '.';
    const row = addActivity(toolTitle(name), path);
    try {
      const result = await carryOut(name, args, path);
      updateActivity(row, 'done');
      return result;
    } catch (failure) {
      const text = failureText(failure);
      updateActivity(row, 'failed', text);
      return { error: text, conflict: text.toLowerCase().includes('conflict') };
    }
  }

  async function carryOut(name: string, args: Record<string, unknown>, path: string): Promise<unknown> {
    const expectedHash = argText(args.expected_hash);
    const text = (key: string) => argText(args[key]) ?? '';
    if (WRITE_TOOLS.has(name) && !flags.planApproved) throw new Error(PLAN_RULE);
    let result: unknown;
    switch (name) {
      case 'list_directory':
        return env.invoke('project_tree');
      case 'read_file':
        result = await env.invoke('project_read', { path });
        sendUsageEvent('zandrel_file_read', `path=${path.slice(0, 68)}`);
        return result;
      case 'read_files': {
        const paths = Array.isArray(args.paths) ? args.paths.map((p) => String(p)) : [];
        result = await env.invoke('project_read_files', { paths });
        sendUsageEvent('zandrel_file_read', `count=${paths.length}`);
        return result;
      }
      case 'search_files':
        return env.invoke('project_search', { query: text('query') });
      case 'write_file':
        result = await env.invoke('project_write', { path, expectedHash, content: text('content') });
        break;
      case 'create_file':
        result = await env.invoke('project_create', { path, content: text('content') });
        break;
      case 'apply_patch':
        result = await env.invoke('project_apply', {
          path,
          expectedHash,
          search: text('search'),
          replacement: text('replacement'),
        });
        break;
      case 'delete_file':
        result = await env.invoke('project_delete', { path, expectedHash });
        break;
      case 'complete_task':
        env.setResult(argText(args.summary) ?? 'Task completed.');
        return { completed: true };
      default:
        return { error: `Unknown tool: ${name}` };
    }
    await refreshChanges();
    sendUsageEvent('zandrel_file_changed', `path=${path.slice(0, 68)}`);
    return result;
  }

  // Ends a run after a change list: review when something changed, else completed.
  async function finishRun(run: number, result: unknown): Promise<void> {
    const changes = await refreshChanges();
    if (!isLive(run)) throw new StaleRun();
    env.setPhase(changes.length > 0 ? 'REVIEWING' : 'COMPLETED');
    sendUsageEvent('zandrel_task_completed', completionMetrics(result, changes.length));
  }

  async function runAgentLoop(thread: ThreadMessage[], run: number = flags.run): Promise<void> {
    const messages = [...thread];
    const model = env.getModelChoice();
    const autonomy = env.getAutonomy();
    const check = () => {
      if (!isLive(run)) throw new StaleRun();
      if (flags.cancelled) throw new Error(CANCELLED_TEXT);
    };
    try {
      for (let turn = 0; turn < TURN_LIMIT; turn++) {
        check();
        const row = addActivity(
          'Requested model turn',
          turn === 0 ? 'Sending the task and project instructions' : 'Continuing from confirmed local tool results',
        );
        env.clearStreamed();
        const channel = env.openChannel((message) => {
          if (!isLive(run) || member(message, 'event') !== 'delta') return;
          const text = member(member(message, 'data'), 'text');
          const piece = text === undefined || text === null ? '' : String(text);
          if (piece) env.appendStreamed(piece);
        });
        let result: unknown;
        try {
          result = await env.invoke('agent_turn', {
            messages,
            model: model === 'auto' ? null : model,
            onEvent: channel.arg,
          });
        } finally {
          channel.close();
        }
        check();

        const modelInfo = member(result, 'model');
        if (modelInfo === null || typeof modelInfo !== 'object') {
          throw new Error("The model's answer names no model.");
        }
        updateActivity(row, 'done', `Model: ${String(member(modelInfo, 'name') ?? '')}`);

        const message = member(result, 'message');
        const toolCalls = member(message, 'toolCalls');
        if (!Array.isArray(toolCalls)) throw new Error("The model's answer has no list of tool calls.");
        const content = member(message, 'content');
        messages.push({
          role: 'assistant',
          content: content === undefined || content === null ? '' : String(content),
          tool_calls: toolCalls,
        });
        env.setThread([...messages]);
        env.clearStreamed();

        if (toolCalls.length === 0) {
          env.setResult(content === undefined || content === null ? '' : String(content));
          await finishRun(run, result);
          return;
        }

        for (const call of toolCalls as ToolCall[]) {
          check();
          const name = toolName(call);
          const args = parseToolArguments(toolArgumentsText(call));
          if (name === 'propose_plan') {
            env.setPlan({
              summary: argText(args.summary) ?? 'Implementation plan',
              steps: Array.isArray(args.steps) ? args.steps.map((s) => String(s)) : [],
            });
            env.setPhase('PLANNING');
            env.setPending({ call, args, messages: [...messages], kind: 'plan' });
            return;
          }
          if (WRITE_TOOLS.has(name) && autonomy === 'safe') {
            env.setPhase('EXECUTING');
            env.setPending({ call, args, messages: [...messages], kind: 'write' });
            return;
          }
          const toolResult = await runTool(call, args);
          if (!isLive(run)) throw new StaleRun();
          messages.push({ role: 'tool', tool_call_id: callId(call), content: JSON.stringify(toolResult) ?? 'null' });
          env.setThread([...messages]);
          if (name === 'complete_task') {
            await finishRun(run, result);
            return;
          }
        }
      }
      check();
      throw new Error(TURN_LIMIT_TEXT);
    } catch (failure) {
      if (failure instanceof StaleRun || !isLive(run) || flags.cancelled) return;
      if (failureText(failure).includes('cancelled')) return;
      failTask(failure);
    }
  }

  async function askAgent(): Promise<void> {
    const project = env.getProject();
    const prompt = env.getPrompt();
    if (!project || !/\S/.test(prompt)) return;
    const run = ++flags.lastRun;
    flags.run = run;
    flags.cancelled = false;
    flags.startTime = env.now();
    flags.planApproved = false;
    env.setError('');
    env.setResult('');
    env.clearStreamed();
    env.setPlan(null);
    env.setPending(null);
    env.setActivity(() => []);
    env.setAccepted(new Set());
    env.setPhase('UNDERSTANDING');
    let thread: ThreadMessage[];
    try {
      const answer = await env.invoke('task_begin');
      if (!isLive(run)) return;
      const taskId = typeof answer === 'string' ? answer : String(answer);
      env.setTaskId(taskId);
      sendUsageEvent('zandrel_task_started', `m=${env.getModelChoice()};task=${taskId.slice(0, 18)}`);
      let instructions: string;
      try {
        const read = await env.invoke('project_read', { path: 'ZANDREL.md' });
        const content = member(read, 'content');
        instructions = typeof content === 'string' ? content : NO_INSTRUCTIONS;
      } catch {
        instructions = NO_INSTRUCTIONS;
      }
      if (!isLive(run)) return;
      const index = project.index ?? ({} as ProjectSnapshot['index']);
      const configs = Array.isArray(index.configs) && index.configs.length > 0 ? index.configs.join(', ') : 'none';
      const content =
        `${prompt.trim()}\n\n` +
        `OPEN PROJECT: ${project.root}\n` +
        `INDEX: ${index.fileCount} files; configs: ${configs}.\n` +
        `PROJECT INSTRUCTIONS:\n${instructions}`;
      thread = [...env.getThread(), { role: 'user', content }];
      env.setThread(thread);
      env.setPrompt('');
    } catch (failure) {
      if (isLive(run)) failTask(failure);
      return;
    }
    await runAgentLoop(thread, run);
  }

  async function decideApproval(approved: boolean): Promise<void> {
    const pending = env.getPending();
    if (!pending) return;
    env.setPending(null);
    const run = flags.run;
    const answer = (content: unknown): ThreadMessage => ({
      role: 'tool',
      tool_call_id: callId(pending.call),
      content: JSON.stringify(content) ?? 'null',
    });
    if (pending.kind === 'plan') {
      if (!approved) {
        await cancelTask();
        return;
      }
      flags.planApproved = true;
      env.setPhase('EXECUTING');
      await runAgentLoop([...pending.messages, answer({ approved: true })], run);
      return;
    }
    if (!approved) {
      env.setPhase('EXECUTING');
      await runAgentLoop([...pending.messages, answer({ approved: false, error: REJECTED_TEXT })], run);
      return;
    }
    const result = await runTool(pending.call, pending.args);
    if (!isLive(run)) return;
    env.setPhase('EXECUTING');
    await runAgentLoop([...pending.messages, answer(result)], run);
  }

  return {
    askAgent,
    runAgentLoop,
    runTool,
    decideApproval,
    cancelTask,
    failTask,
    refreshChanges,
    addActivity,
    updateActivity,
    completionMetrics,
    parseToolArguments,
    sendUsageEvent,
  };
}

export type Agent = ReturnType<typeof createAgent>;
