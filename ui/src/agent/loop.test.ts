import { describe, expect, it } from 'vitest';

import { completionSource, createAgent, newRunFlags, parseToolArguments, requestText, type AgentEnv } from './loop';
import type { ActivityEntry, PendingApproval, PlanCard, TaskPhase } from './state';
import type { FileChange, ProjectSnapshot, ThreadMessage } from '../ipc/types';

type Handler = (args: Record<string, unknown>, call: Call) => unknown;
interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

const TASK_ID = 'task-1765950000123-0123456789abcdef0123456789abcdef';

function call(id: string, name: string, args: unknown): unknown {
  return { id, type: 'function', function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args) } };
}

function turn(toolCalls: unknown[], content = '', extra: Record<string, unknown> = {}) {
  return {
    model: { key: 'm-key', name: 'Model Name' },
    message: { content, toolCalls },
    usage: { inputTokens: 10, outputTokens: 5, providerCostUsd: 0.0012 },
    ...extra,
  };
}

// A scripted native side and a plain-object copy of AppRoot's state.
function harness(options: { autonomy?: string; model?: string; turns?: unknown[]; handlers?: Record<string, Handler> } = {}) {
  const calls: Call[] = [];
  const events: Array<[string, string]> = [];
  const turns = [...(options.turns ?? [])];
  let changes: FileChange[] = [];
  let clock = 1000;
  let uuid = 0;
  const state = {
    phase: 'IDLE' as TaskPhase,
    taskId: '',
    plan: null as PlanCard | null,
    pending: null as PendingApproval | null,
    thread: [] as ThreadMessage[],
    activity: [] as ActivityEntry[],
    streamed: '',
    result: '',
    error: '',
    accepted: new Set<string>(['old']),
    prompt: '  Add a README  ',
    project: {
      root: '/home/u/proj',
      tree: [],
      changes: [],
      index: { fileCount: 3, languages: {}, configs: ['package.json', 'tsconfig.json'], instructionsDetected: true },
    } as ProjectSnapshot | null,
    streamedLog: [] as string[],
  };
  const handlers: Record<string, Handler> = {
    task_begin: () => TASK_ID,
    task_cancel: () => null,
    project_read: (a) => ({ content: a.path === 'ZANDREL.md' ? 'Be careful.' : 'text', hash: 'h', path: a.path, protected: false }),
    task_changes: () => changes,
    zandrel_event: (a) => {
      events.push([String(a.eventType), String(a.source)]);
      return null;
    },
    agent_turn: (a) => {
      if (turns.length === 0) throw new Error('no scripted turn left');
      const next = turns.shift();
      if (typeof next === 'function') return next(a);
      return next;
    },
    project_write: (a) => {
      changes = [{ path: String(a.path), status: 'M', additions: 1, deletions: 0, diff: '', checkpointId: TASK_ID }];
      return { changed: a.path, newHash: 'n', originalHash: 'o' };
    },
    project_tree: () => [],
    ...options.handlers,
  };
  const env: AgentEnv = {
    invoke: async (cmd, args = {}) => {
      // The bridge serialises the arguments at the call; keep a copy as they were then.
      calls.push({ cmd, args: 'messages' in args ? { ...args, messages: JSON.parse(JSON.stringify(args.messages)) } : args });
      await Promise.resolve();
      const handler = handlers[cmd];
      if (!handler) throw `no fake for ${cmd}`;
      return handler(args, { cmd, args });
    },
    openChannel: (onmessage) => ({ arg: { onmessage }, close: () => {} }),
    now: () => clock,
    uuid: () => `row-${++uuid}`,
    flags: newRunFlags(),
    getProject: () => state.project,
    getModelChoice: () => options.model ?? 'auto',
    getAutonomy: () => options.autonomy ?? 'balanced',
    getPrompt: () => state.prompt,
    getThread: () => state.thread,
    getPending: () => state.pending,
    getTaskId: () => state.taskId,
    setPhase: (p) => void (state.phase = p),
    setTaskId: (id) => void (state.taskId = id),
    setPlan: (p) => void (state.plan = p),
    setPending: (p) => void (state.pending = p),
    setThread: (t) => void (state.thread = t),
    setActivity: (u) => void (state.activity = u(state.activity)),
    clearStreamed: () => {
      state.streamed = '';
      state.streamedLog.push(state.streamed);
    },
    appendStreamed: (piece) => {
      state.streamed += piece;
      state.streamedLog.push(state.streamed);
    },
    setResult: (t) => void (state.result = t),
    setError: (t) => void (state.error = t),
    setAccepted: (s) => void (state.accepted = s),
    setChanges: (c) => void (state.project = state.project ? { ...state.project, changes: c } : null),
    setPrompt: (t) => void (state.prompt = t),
  };
  const agent = createAgent(env);
  return {
    agent,
    env,
    state,
    calls,
    events,
    advance: (ms: number) => void (clock += ms),
    commands: () => calls.map((c) => c.cmd).filter((c) => c !== 'zandrel_event'),
    toolMessages: () => state.thread.filter((m) => m.role === 'tool'),
    setChanges: (c: FileChange[]) => void (changes = c),
  };
}

describe('askAgent and one-turn runs', () => {
  it('completes in one turn without tool calls and reports the completion', async () => {
    const h = harness({ turns: [turn([], 'All done.')] });
    h.state.activity = [{ id: 'x', title: 't', detail: '', status: 'done' }];
    await h.agent.askAgent();
    expect(h.state.phase).toBe('COMPLETED');
    expect(h.state.result).toBe('All done.');
    expect(h.state.prompt).toBe('');
    expect(h.state.accepted.size).toBe(0);
    expect(h.state.taskId).toBe(TASK_ID);
    expect(h.commands()).toEqual(['task_begin', 'project_read', 'agent_turn', 'task_changes']);
    const user = h.state.thread[0];
    expect(user).toEqual({
      role: 'user',
      content:
        'Add a README\n\nOPEN PROJECT: /home/u/proj\nINDEX: 3 files; configs: package.json, tsconfig.json.\n' +
        'PROJECT INSTRUCTIONS:\nBe careful.',
    });
    expect(h.state.thread[1]).toEqual({ role: 'assistant', content: 'All done.', tool_calls: [] });
    const turnArgs = h.calls.find((c) => c.cmd === 'agent_turn')!.args;
    expect(turnArgs.model).toBeNull();
    expect(h.events).toEqual([
      ['zandrel_task_started', 'm=auto;task=task-1765950000123'],
      ['zandrel_task_completed', 'm=m-key;ms=0;f=0;t=15;c=0.0012'],
    ]);
    expect(h.state.activity).toEqual([
      { id: 'row-1', title: 'Requested model turn', detail: 'Model: Model Name', status: 'done' },
    ]);
  });

  it('starts nothing for a blank prompt or without a project', async () => {
    const h = harness();
    h.state.prompt = ' \n\t ';
    await h.agent.askAgent();
    const h2 = harness();
    h2.state.project = null;
    await h2.agent.askAgent();
    expect([...h.calls, ...h2.calls]).toEqual([]);
  });

  it('sends the missing-instructions note and "none" for an index without configs', async () => {
    const h = harness({
      turns: [turn([])],
      handlers: {
        project_read: () => {
          throw 'File is too large to read.';
        },
      },
    });
    h.state.project!.index.configs = [];
    await h.agent.askAgent();
    expect(h.state.thread[0].content).toContain('configs: none.\nPROJECT INSTRUCTIONS:\nNo ZANDREL.md file is present.');
  });

  it('fails at once when task_begin fails and keeps the prompt', async () => {
    const h = harness({
      model: 'gpt-x',
      handlers: {
        task_begin: () => {
          throw 'Open a project first.';
        },
      },
    });
    h.advance(0);
    await h.agent.askAgent();
    expect(h.state.phase).toBe('FAILED');
    expect(h.state.error).toBe('Open a project first.');
    expect(h.state.prompt).toBe('  Add a README  ');
    expect(h.events).toEqual([['zandrel_task_failed', 'm=gpt-x;ms=0']]);
  });

  it('appends streamed delta text and ignores other events', async () => {
    const h = harness({
      model: 'k1',
      turns: [
        (a: Record<string, unknown>) => {
          const channel = a.onEvent as { onmessage: (m: unknown) => void };
          channel.onmessage({ event: 'delta', data: { text: 'Hel' } });
          channel.onmessage({ event: 'message', data: { text: 'ignored' } });
          channel.onmessage({ event: 'delta', data: {} });
          channel.onmessage({ event: 'delta', data: { text: 'lo' } });
          return turn([], 'Hello');
        },
      ],
    });
    await h.agent.askAgent();
    expect(h.state.streamedLog).toContain('Hello');
    expect(h.state.streamedLog).not.toContain('Helloignored');
    expect(h.state.streamed).toBe('');
    expect(h.calls.find((c) => c.cmd === 'agent_turn')!.args.model).toBe('k1');
  });
});

describe('plans, approvals and write rules', () => {
  const plan = call('p1', 'propose_plan', { summary: 'Do it', steps: ['one', 2] });
  const write = call('w1', 'write_file', { path: 'a.txt', content: 'new', expected_hash: 'abc', reason: 'Fix a' });

  it('parks on a plan, and an approval continues with the count restarted', async () => {
    const h = harness({ turns: [turn([plan]), turn([write]), turn([], 'Wrote it.')] });
    await h.agent.askAgent();
    expect(h.state.phase).toBe('PLANNING');
    expect(h.state.plan).toEqual({ summary: 'Do it', steps: ['one', '2'] });
    expect(h.state.pending?.kind).toBe('plan');
    await h.agent.decideApproval(true);
    expect(h.toolMessages()[0]).toEqual({ role: 'tool', tool_call_id: 'p1', content: '{"approved":true}' });
    expect(h.toolMessages()[1].content).toBe('{"changed":"a.txt","newHash":"n","originalHash":"o"}');
    const written = h.calls.find((c) => c.cmd === 'project_write')!;
    expect(written.args).toEqual({ path: 'a.txt', expectedHash: 'abc', content: 'new' });
    expect(h.state.phase).toBe('REVIEWING');
    expect(h.state.project!.changes).toHaveLength(1);
    expect(h.events.map((e) => e[0])).toEqual([
      'zandrel_task_started',
      'zandrel_file_changed',
      'zandrel_task_completed',
    ]);
    expect(h.events[1][1]).toBe('path=a.txt');
    const details = h.state.activity.filter((r) => r.title === 'Requested model turn').map((r) => r.detail);
    expect(details).toEqual(['Model: Model Name', 'Model: Model Name', 'Model: Model Name']);
    // The first turn after the approval is logged like a first turn.
    const firstAfter = h.calls.filter((c) => c.cmd === 'agent_turn')[1].args.messages as ThreadMessage[];
    expect(firstAfter.at(-1)!.content).toBe('{"approved":true}');
  });

  it('a rejected plan cancels the task', async () => {
    const h = harness({ turns: [turn([plan])] });
    await h.agent.askAgent();
    await h.agent.decideApproval(false);
    expect(h.state.phase).toBe('CANCELLED');
    expect(h.state.pending).toBeNull();
    expect(h.state.plan).not.toBeNull();
    expect(h.commands()).toContain('task_cancel');
    expect(h.events.at(-1)![0]).toBe('zandrel_task_cancelled');
  });

  it.each(['balanced', 'full'])('a write before any plan fails with the plan rule at "%s"', async (autonomy) => {
    const h = harness({ autonomy, turns: [turn([write]), turn([], 'ok')] });
    await h.agent.askAgent();
    expect(h.commands()).not.toContain('project_write');
    expect(h.toolMessages()[0].content).toBe(
      '{"error":"Error: A plan must be approved before Zandrel can change files.","conflict":false}',
    );
    const row = h.state.activity.find((r) => r.title === 'write file')!;
    expect(row.status).toBe('failed');
    expect(row.detail).toBe('Error: A plan must be approved before Zandrel can change files.');
    expect(h.state.phase).toBe('COMPLETED');
  });

  it('"safe" parks every write; "Allow once" runs it, "Reject" answers approved false', async () => {
    const second = call('w2', 'delete_file', { path: 'b.txt' });
    const h = harness({ autonomy: 'safe', turns: [turn([plan]), turn([write]), turn([second]), turn([], 'done')] });
    await h.agent.askAgent();
    await h.agent.decideApproval(true);
    expect(h.state.phase).toBe('EXECUTING');
    expect(h.state.pending?.kind).toBe('write');
    expect(h.commands()).not.toContain('project_write');
    await h.agent.decideApproval(true);
    expect(h.commands()).toContain('project_write');
    expect(h.state.pending?.call).toEqual(second);
    await h.agent.decideApproval(false);
    expect(h.commands()).not.toContain('project_delete');
    expect(h.toolMessages().at(-1)).toEqual({
      role: 'tool',
      tool_call_id: 'w2',
      content: '{"approved":false,"error":"User rejected this proposed file operation."}',
    });
    expect(h.state.phase).toBe('REVIEWING');
  });

  it('"Allow once" before a plan still meets the plan rule', async () => {
    const h = harness({ autonomy: 'safe', turns: [turn([write]), turn([], 'ok')] });
    await h.agent.askAgent();
    expect(h.state.pending?.kind).toBe('write');
    await h.agent.decideApproval(true);
    expect(h.toolMessages()[0].content).toContain('"error":"Error: A plan must be approved');
  });

  it('a native conflict message gives conflict true and the run goes on', async () => {
    const h = harness({
      turns: [turn([plan]), turn([write]), turn([], 'gave up')],
      handlers: {
        project_write: () => {
          throw 'Conflict: a.txt changed since it was read.';
        },
      },
    });
    await h.agent.askAgent();
    await h.agent.decideApproval(true);
    expect(h.toolMessages()[1].content).toBe('{"error":"Conflict: a.txt changed since it was read.","conflict":true}');
    expect(h.state.result).toBe('gave up');
  });

  it('a plan as second of three calls: the first runs, the third is never run nor answered', async () => {
    const first = call('r1', 'read_file', { path: 'x.ts' });
    const third = call('r3', 'read_file', { path: 'y.ts' });
    const h = harness({ turns: [turn([first, plan, third]), turn([], 'fin')] });
    await h.agent.askAgent();
    expect(h.calls.filter((c) => c.cmd === 'project_read').map((c) => c.args.path)).toEqual(['ZANDREL.md', 'x.ts']);
    expect(h.state.pending!.messages.filter((m) => m.role === 'tool').map((m) => m.tool_call_id)).toEqual(['r1']);
    await h.agent.decideApproval(true);
    const sent = h.calls.filter((c) => c.cmd === 'agent_turn')[1].args.messages as ThreadMessage[];
    expect(sent.filter((m) => m.role === 'tool').map((m) => m.tool_call_id)).toEqual(['r1', 'p1']);
    expect((sent.at(-3)!.tool_calls as unknown[]).length).toBe(3);
  });
});

describe('tools and odd model answers', () => {
  it('unknown tools, arguments that are not JSON, read tools and complete_task', async () => {
    const h = harness({
      turns: [
        turn([
          call('u1', 'launch_rockets', {}),
          call('r1', 'read_file', 'not json {'),
          call('r2', 'read_files', { paths: ['a', 7] }),
          call('r3', 'read_files', { paths: 'a' }),
          call('s1', 'search_files', { query: 0 }),
          call('l1', 'list_directory', { path: 'ignored' }),
          call('c1', 'complete_task', {}),
          call('never', 'read_file', { path: 'z' }),
        ]),
      ],
      handlers: { project_read_files: () => [], project_search: () => ['a:1:x'] },
    });
    await h.agent.askAgent();
    const tool = h.toolMessages();
    expect(tool.map((m) => m.content)).toEqual([
      '{"error":"Unknown tool: launch_rockets"}',
      '{"content":"text","hash":"h","path":".","protected":false}',
      '[]',
      '[]',
      '["a:1:x"]',
      '[]',
      '{"completed":true}',
    ]);
    expect(h.state.activity.find((r) => r.title === 'launch rockets')!.status).toBe('done');
    expect(h.calls.filter((c) => c.cmd === 'project_read_files').map((c) => c.args)).toEqual([
      { paths: ['a', '7'] },
      { paths: [] },
    ]);
    expect(h.calls.find((c) => c.cmd === 'project_search')!.args).toEqual({ query: '' });
    expect(h.calls.find((c) => c.cmd === 'project_tree')!.args).toEqual({});
    expect(h.state.result).toBe('Task completed.');
    expect(h.state.phase).toBe('COMPLETED');
    expect(h.events.filter((e) => e[0] === 'zandrel_file_read').map((e) => e[1])).toEqual([
      'path=.',
      'count=2',
      'count=0',
    ]);
  });

  it('arguments nested 100,000 deep count as an empty object and the run goes on', async () => {
    const deep = '['.repeat(100_000) + ']'.repeat(100_000);
    const h = harness({
      turns: [
        turn([call('p', 'propose_plan', `{"summary":${deep},"steps":${deep}}`)]),
        turn([call('r', 'read_file', `{"path":${deep}}`), call('c', 'complete_task', {})]),
      ],
    });
    await h.agent.askAgent();
    expect(h.state.plan).toEqual({ summary: 'Implementation plan', steps: [] });
    await h.agent.decideApproval(true);
    expect(h.state.error).toBe('');
    expect(h.toolMessages().at(-2)!.content).toBe('{"content":"text","hash":"h","path":".","protected":false}');
    expect(h.state.phase).toBe('COMPLETED');
  });

  it('a plan with arguments that are not JSON is titled "Implementation plan"', async () => {
    const h = harness({ turns: [turn([call('p', 'propose_plan', '{oops')])] });
    await h.agent.askAgent();
    expect(h.state.plan).toEqual({ summary: 'Implementation plan', steps: [] });
  });

  it.each([
    ['no model', { message: { content: '', toolCalls: [] } }, "Error: The model's answer names no model."],
    ['no tool call list', { model: { key: 'k', name: 'n' }, message: { content: 'x' } }, "Error: The model's answer has no list of tool calls."],
    ['not an object', 'hello', "Error: The model's answer names no model."],
  ])('a turn result with %s fails the run', async (_name, answer, text) => {
    const h = harness({ turns: [answer] });
    await h.agent.askAgent();
    expect(h.state.phase).toBe('FAILED');
    expect(h.state.error).toBe(text);
    expect(h.events.at(-1)![0]).toBe('zandrel_task_failed');
  });

  it('stops after 30 turns that all ask for tools', async () => {
    const reads = Array.from({ length: 31 }, (_, i) => turn([call(`r${i}`, 'list_directory', {})]));
    const h = harness({ turns: reads });
    await h.agent.askAgent();
    expect(h.calls.filter((c) => c.cmd === 'agent_turn')).toHaveLength(30);
    expect(h.state.phase).toBe('FAILED');
    expect(h.state.error).toBe('Error: Zandrel reached its safe turn limit.');
  });

  it('the count restarts after an approval', async () => {
    const reads = (n: number) => Array.from({ length: n }, (_, i) => turn([call(`r${i}`, 'list_directory', {})]));
    const plan = turn([call('p', 'propose_plan', { summary: 's' })]);
    const h = harness({ turns: [...reads(20), plan, ...reads(29), turn([], 'end')] });
    await h.agent.askAgent();
    expect(h.state.phase).toBe('PLANNING');
    await h.agent.decideApproval(true);
    expect(h.state.phase).toBe('COMPLETED');
    expect(h.calls.filter((c) => c.cmd === 'agent_turn')).toHaveLength(51);
  });

  it('a failing agent turn fails the task; a "cancelled" text ends it silently', async () => {
    const h = harness({
      turns: [
        () => {
          throw 'Unauthorized';
        },
      ],
    });
    await h.agent.askAgent();
    expect([h.state.phase, h.state.error]).toEqual(['FAILED', 'Unauthorized']);
    const h2 = harness({
      turns: [
        () => {
          throw 'Task cancelled.';
        },
      ],
    });
    await h2.agent.askAgent();
    expect(h2.state.phase).toBe('UNDERSTANDING');
    expect(h2.events.map((e) => e[0])).toEqual(['zandrel_task_started']);
  });

  it('a failing refresh after a write fails only that tool', async () => {
    let refreshes = 0;
    const plan = call('p', 'propose_plan', {});
    const h = harness({
      turns: [turn([plan]), turn([call('w', 'create_file', { path: 'n.txt' })]), turn([], 'ok')],
      handlers: {
        project_create: () => ({ changed: 'n.txt', newHash: 'x', originalHash: null }),
        task_changes: () => {
          refreshes++;
          if (refreshes === 1) throw 'Task lock failed';
          return [];
        },
      },
    });
    await h.agent.askAgent();
    await h.agent.decideApproval(true);
    expect(h.toolMessages()[1].content).toBe('{"error":"Task lock failed","conflict":false}');
    expect(h.events.some((e) => e[0] === 'zandrel_file_changed')).toBe(false);
    expect(h.state.phase).toBe('COMPLETED');
  });
});

describe('cancel', () => {
  it('Stop during a turn: cancelled at once, the late answer and its stream are dropped', async () => {
    let release!: (value: unknown) => void;
    let channel!: { onmessage: (m: unknown) => void };
    const h = harness({
      turns: [
        (a: Record<string, unknown>) => {
          channel = a.onEvent as typeof channel;
          channel.onmessage({ event: 'delta', data: { text: 'so far' } });
          return new Promise((resolve) => (release = resolve));
        },
        turn([], 'second request'),
      ],
    });
    const run = h.agent.askAgent();
    await new Promise((r) => setTimeout(r, 0));
    h.advance(250);
    await h.agent.cancelTask();
    expect(h.state.phase).toBe('CANCELLED');
    expect(h.events.at(-1)).toEqual(['zandrel_task_cancelled', 'm=auto;ms=250']);
    // A new request clears the shared flag before the old turn answers.
    h.state.prompt = 'again';
    const second = h.agent.askAgent();
    channel.onmessage({ event: 'delta', data: { text: ' late' } });
    release(turn([call('w', 'write_file', { path: 'x' })], 'stale'));
    await run;
    await second;
    expect(h.state.thread.map((m) => m.content)).not.toContain('stale');
    expect(h.state.streamedLog).not.toContain('so far late');
    expect(h.state.phase).toBe('COMPLETED');
    expect(h.state.result).toBe('second request');
    expect(h.events.filter((e) => e[0] === 'zandrel_task_failed')).toEqual([]);
  });

  it('the interrupted turn row stays running and the streamed text stays', async () => {
    let release!: (value: unknown) => void;
    const h = harness({
      turns: [
        (a: Record<string, unknown>) => {
          (a.onEvent as { onmessage: (m: unknown) => void }).onmessage({ event: 'delta', data: { text: 'part' } });
          return new Promise((resolve) => (release = resolve));
        },
      ],
      handlers: {
        task_cancel: () => {
          throw 'ignored failure';
        },
      },
    });
    const run = h.agent.askAgent();
    await new Promise((r) => setTimeout(r, 0));
    await h.agent.cancelTask();
    release(turn([], 'late'));
    await run;
    expect(h.state.phase).toBe('CANCELLED');
    expect(h.state.streamed).toBe('part');
    expect(h.state.activity[0].status).toBe('running');
    expect(h.state.result).toBe('');
  });
});

describe('pure helpers', () => {
  it.each([
    ['{"a":1}', { a: 1 }],
    ['null', {}],
    ['"text"', {}],
    ['7', {}],
    ['{', {}],
    [undefined, {}],
  ])('parseToolArguments(%j)', (input, expected) => {
    expect(parseToolArguments(input)).toEqual(expected);
  });

  // Values nested deeper than the native side reads (127 levels) are refused before parsing, like
  // any other text that does not parse; brackets inside strings do not count.
  const nested = (depth: number, open: string, close: string, inner = '1') =>
    open.repeat(depth) + inner + close.repeat(depth);
  it.each([
    ['arrays 100,000 deep', `{"path":${nested(100_000, '[', ']')}}`, false],
    ['objects 100,000 deep', nested(100_000, '{"a":', '}'), false],
    ['128 levels', `{"a":${nested(127, '[', ']')}}`, false],
    ['127 levels', `{"a":${nested(126, '[', ']')}}`, true],
    ['brackets inside a string', `{"path":"${'['.repeat(100_000)}"}`, true],
    ['an escaped quote before brackets', `{"path":"\\\"${'{'.repeat(200)}"}`, true],
  ])('parseToolArguments with %s', (_name, text, parsed) => {
    const value = parseToolArguments(text);
    if (parsed) expect(value).toEqual(JSON.parse(text));
    else expect(value).toEqual({});
  });

  it('completion source: model choice when the key is empty, absent usage as 0, cut at 80', () => {
    expect(completionSource({ model: { key: '' } }, 2, 5, 'auto')).toBe('m=auto;ms=5;f=2;t=0;c=0');
    expect(completionSource({ model: { key: 'k' }, usage: { inputTokens: 1e21, providerCostUsd: 1e-7 } }, 0, 1, 'a')).toBe(
      'm=k;ms=1;f=0;t=1e+21;c=1e-7',
    );
    const h = harness();
    h.agent.sendUsageEvent('zandrel_task_completed', `m=${'k'.repeat(100)}`);
    expect((h.calls[0].args.source as string).length).toBe(80);
  });

  it('a path of more than 68 characters is reported by its first 68', async () => {
    const long = 'd/'.repeat(40) + 'file.ts';
    const h = harness({ turns: [turn([call('r', 'read_file', { path: long })]), turn([], 'x')] });
    await h.agent.askAgent();
    expect(h.events.find((e) => e[0] === 'zandrel_file_read')![1]).toBe(`path=${long.slice(0, 68)}`);
  });

  it('requestText keeps the request without its project context', () => {
    expect(requestText('Fix it\n\nOPEN PROJECT: /r\nINDEX: 1 files')).toBe('Fix it');
    expect(requestText('no context')).toBe('no context');
  });
});
