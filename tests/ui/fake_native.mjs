// A scripted native side for the built page, injected before the page loads. It answers the
// invoke bridge as the real shell does (JSON text, or an Error carrying the command's message)
// and streams channel messages through window.__zandrelDeliver. Tests drive it through
// window.__fake: queued model turns, held answers, and the log of every call.

export function installFakeNative(setup) {
  // Stored preferences as a user's earlier session left them; seeded once, not at every reload.
  if (setup.storage && sessionStorage.getItem('zandrel-test-seeded') !== '1') {
    for (const [key, value] of Object.entries(setup.storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('zandrel-test-seeded', '1');
  }
  const TASK_PREFIX = 'task-1765950000123-';
  const state = {
    calls: [],
    user: setup.user ?? null,
    recent: setup.recent ?? [],
    project: setup.project ?? null,
    files: { ...(setup.files ?? {}) },
    changes: [],
    tasks: 0,
    turns: [],
    turnWaiters: [],
    holds: {},
    loginAnswers: setup.loginAnswers ?? [],
  };
  const hex = (n) => n.toString(16).padStart(32, '0');

  function fail(message) {
    throw new Error(message);
  }

  function nextTurn() {
    if (state.turns.length > 0) return Promise.resolve(state.turns.shift());
    return new Promise((resolve) => state.turnWaiters.push(resolve));
  }

  function hold(cmd) {
    // A held command waits until the test releases it.
    if (!setup.hold || !setup.hold.includes(cmd) || state.holds[cmd] === 'released') return null;
    return new Promise((resolve) => (state.holds[cmd] = resolve));
  }

  function change(path, before, after) {
    const diff = `--- a/${path}\n+++ b/${path}\n@@ -1 +1 @@\n-${String(before).split("\n")[0]}\n+${after}\n`;
    return { path, status: before === null ? 'A' : 'M', additions: 1, deletions: before === null ? 0 : 1, diff, checkpointId: `${TASK_PREFIX}${hex(state.tasks)}` };
  }

  const commands = {
    async auth_restore() {
      const held = hold('auth_restore');
      if (held) await held;
      return state.user;
    },
    async auth_login(args) {
      if (state.loginAnswers.length > 0) {
        const answer = state.loginAnswers.shift();
        if (answer.error) fail(answer.error);
        state.user = answer.user;
        return answer.user;
      }
      state.user = { name: 'Ada Lovelace', email: args.email, role: 'developer' };
      return state.user;
    },
    auth_logout() {
      state.user = null;
      return null;
    },
    models_list() {
      return {
        models: [
          { key: 'chat-a', modelType: 'chat', name: 'Chat A', provider: 'p' },
          { key: 'embed-b', modelType: 'embedding', name: 'Embed B' },
          { key: 'chat-c', modelType: 'chat', name: 'Chat C' },
        ],
      };
    },
    zandrel_event: () => null,
    project_recent: () => state.recent,
    project_open: () => (setup.project ? snapshot() : null),
    project_open_recent(args) {
      if (!state.recent.includes(args.path)) fail('The system cannot find the path specified. (os error 3)');
      state.recent = [args.path, ...state.recent.filter((p) => p !== args.path)];
      return snapshot();
    },
    project_refresh: () => snapshot(),
    project_tree: () => state.project.tree,
    project_read(args) {
      if (!(args.path in state.files)) fail('The system cannot find the file specified. (os error 2)');
      const content = state.files[args.path];
      return { content, hash: 'f'.repeat(64), path: args.path, protected: args.path === '.env' };
    },
    task_begin() {
      state.tasks += 1;
      state.changes = [];
      return `${TASK_PREFIX}${hex(state.tasks)}`;
    },
    task_cancel: () => null,
    task_changes: () => state.changes,
    project_write(args) {
      const before = state.files[args.path] ?? null;
      state.files[args.path] = args.content;
      state.changes = [...state.changes.filter((c) => c.path !== args.path), change(args.path, before, args.content)];
      return { changed: args.path, newHash: 'a'.repeat(64), originalHash: before === null ? null : 'b'.repeat(64) };
    },
    project_create(args) {
      if (args.path in state.files) fail('File already exists.');
      return commands.project_write(args);
    },
    task_accept_file: () => state.changes,
    task_reject_file(args) {
      state.changes = state.changes.filter((c) => c.path !== args.path);
      return state.changes;
    },
    task_accept_all: () => null,
    task_reject_all() {
      state.changes = [];
      return null;
    },
    task_undo_checkpoint() {
      state.changes = [];
      return null;
    },
    async agent_turn(args) {
      const channel = Number(String(args.onEvent).split(':')[1]);
      const script = await nextTurn();
      for (const text of script.deltas ?? []) {
        window.__zandrelDeliver([[channel, { data: { text }, event: 'delta' }]]);
      }
      if (script.hold) await new Promise((resolve) => (state.holds.agent_turn = resolve));
      if (script.error) fail(script.error);
      return script.result;
    },
  };

  function snapshot() {
    return { changes: [], ...state.project };
  }

  window.__fake = {
    state,
    calls: state.calls,
    pushTurn(script) {
      const waiter = state.turnWaiters.shift();
      if (waiter) waiter(script);
      else state.turns.push(script);
    },
    release(cmd) {
      const resolve = state.holds[cmd];
      state.holds[cmd] = 'released';
      if (typeof resolve === 'function') resolve();
    },
  };

  window.webkit = {
    messageHandlers: {
      zandrel: {
        async postMessage(message) {
          const { cmd, args } = message;
          state.calls.push({ cmd, args });
          const queued = setup.sequences?.[cmd];
          if (queued && queued.length > 0) {
            const answer = queued.shift();
            if (answer && answer.error) throw new Error(answer.error);
            return JSON.stringify(answer);
          }
          if (setup.answers && cmd in setup.answers) {
            const answer = setup.answers[cmd];
            if (answer && answer.error) throw new Error(answer.error);
            return JSON.stringify(answer);
          }
          const body = commands[cmd];
          if (!body) throw new Error(`Command ${cmd} not found`);
          const result = await body(args ?? {});
          return JSON.stringify(result === undefined ? null : result);
        },
      },
    },
  };
}
