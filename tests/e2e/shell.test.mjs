// The real executable under Xvfb: the page comes through the app's own scheme, the bridge
// answers commands, and closing the window ends the process with exit code 0.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { deadline, removeTree, tempDir } from '../lib/env.mjs';
import { launchProgram } from '../lib/program.mjs';

// The bridge's refusal of arguments nested deeper than the bound (the levels counted include the
// top-level document's envelope around each message).
function deepRefusal(answer) {
  const text = answer.replace(/^err /, '');
  assert.match(text, /^\[json\.exception\.parse_error\.101\] parse error at line 1, column \d+: syntax error while parsing value - nested deeper than 129 levels$/);
  return text;
}

test('the window serves the page and the bridge answers commands', async () => {
  const app = await launchProgram();
  try {
    await app.ready();
    const url = await app.session.url();
    assert.match(url, /^zandrel:\/\/localhost\//);
    const title = await app.session.executeSync('return document.title');
    assert.equal(title, 'ZANDREL · Zandrel AI');

    const cases = [
      ['task_changes', {}, { ok: [] }],
      ['project_tree', {}, { err: 'Open a project first.' }],
      ['project_recent', {}, { ok: [] }],
      ['task_cancel', { cancel: 1 }, { ok: null }],
      ['no_such_command', {}, { err: 'Command no_such_command not found' }],
      ['project_read', {}, { err: 'invalid args `path` for command `project_read`: command project_read missing required key path' }],
      ['Task_changes', {}, { err: 'Command Task_changes not found' }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
    }

    // The shell's own reading commands are granted to the main window; setters are not.
    assert.deepEqual(await app.invoke('shell:window.title'), { ok: 'ZANDREL · Zandrel AI' });
    assert.deepEqual(await app.invoke('shell:app.version'), { ok: '0.1.0' });
    assert.deepEqual(await app.invoke('shell:window.set_title', { title: 'x' }), {
      err: 'Command shell:window.set_title not allowed by ACL',
    });

    // The page runs under the policy with the bundle's hash: no inline script, no eval.
    const blocked = await app.session.executeSync(`
      try { eval('1'); return 'eval ran'; } catch (e) { return 'blocked'; }`);
    assert.equal(blocked, 'blocked');

    // Navigation to any other origin is refused: the page stays the app's own. The page's request
    // to navigate reaches the program before its next command does, so the answer to that
    // command comes after the program's decision.
    await app.session.executeSync("location.href = 'http://127.0.0.1:9/elsewhere'; return 1");
    assert.deepEqual(await app.invoke('task_changes'), { ok: [] });
    assert.match(await app.session.url(), /^zandrel:\/\/localhost\//);
    // Whatever JSON the page sends gets a message; nothing crashes the program.
    const odd = JSON.parse(
      await app.session.execute(`
        const done = arguments[0];
        const post = (m) => window.webkit.messageHandlers.zandrel.postMessage(m).then((v) => 'ok ' + v, (e) => 'err ' + e.message);
        let deep = {}; for (let i = 0; i < 5000; i++) deep = {a: deep};
        Promise.all([
          post(5), post('task_changes'), post(null), post({cmd: 5}), post({}),
          post({cmd: 'project_read', args: [1, 2]}), post({cmd: 'project_read', bytes: 'x'}),
          post({cmd: 'project_read', args: {path: deep}}), post({cmd: 'task_changes', args: deep}),
        ]).then((r) => done(JSON.stringify(r)));`),
    );
    assert.deepEqual(odd, [
      'err invalid invoke request',
      'err invalid invoke request',
      'err invalid invoke request',
      'err invalid invoke request',
      'err invalid invoke request',
      'err invalid args `path` for command `project_read`: command project_read missing required key path',
      'err invalid args `path` for command `project_read`: command project_read missing required key path',
      'err ' + deepRefusal(odd[7]),
      'err ' + deepRefusal(odd[8]),
    ]);
    // Deeper values from the page: refused, and the program goes on answering.
    const deeper = JSON.parse(
      await app.session.execute(`
        const [wait, done] = arguments;
        const post = (m) => window.webkit.messageHandlers.zandrel.postMessage(m).then((v) => 'ok ' + v, (e) => 'err ' + e.message);
        const nest = (depth, wrap) => { let v = 1; for (let i = 0; i < depth; i++) v = wrap(v); return v; };
        // The web view does not deliver a value nested this deep at all (its promise never
        // settles): after a while the page stops waiting. A value of 1,000 levels is always
        // delivered, and waited for.
        const settle = (p, depth) => depth === 1000 ? p : Promise.race([p, new Promise((r) => setTimeout(() => r('undelivered'), wait))]);
        const results = [];
        (async () => {
          for (const depth of [1000, 100000, 1000000]) {
            results.push([depth, 'messages', await settle(post({cmd: 'agent_turn', args: {messages: nest(depth, (v) => [v]), onEvent: '__CHANNEL__:1'}}), depth)]);
            results.push([depth, 'arguments', await settle(post({cmd: 'task_changes', args: nest(depth, (v) => ({a: v}))}), depth)]);
          }
          done(JSON.stringify(results));
        })();`, [deadline(1000)]),
    );
    assert.equal(deeper.length, 6);
    for (const [depth, what, answer] of deeper) {
      if (depth === 1000 || answer !== 'undelivered') deepRefusal(answer);
    }
    assert.deepEqual(await app.invoke('task_changes'), { ok: [] });

    assert.equal(await app.closeWindow(), 0);
  } catch (error) {
    await app.stop();
    throw error;
  }
});

// A long answer crosses the bridge as pieces before a reply that numbers it: the window keeps
// drawing while it is handed over. The pieces, read in order, are the answer, whatever characters
// fall at their cuts.
test('a long answer reaches the page in pieces that together are its JSON text', async () => {
  const folder = tempDir('zandrel-long-answer-');
  const line = (i) => `${i} café € 😀 "quoted" back\\slash\ttab ${'z'.repeat(i % 7)}\n`;
  const cases = [
    // file, text, whether it comes in pieces
    ['short.txt', 'a short answer\n', false],
    ['long.txt', Array.from({ length: 30000 }, (_, i) => line(i)).join(''), true],
    ['wide.txt', '😀'.repeat(300000), true],
  ];
  for (const [name, text] of cases) writeFileSync(path.join(folder, name), text);
  const app = await launchProgram();
  try {
    await app.ready();
    assert.ok((await app.invoke('project_open_recent', { path: folder })).ok, 'the folder opens');
    for (const [name, text, inPieces] of cases) {
      const read = JSON.parse(
        await app.session.execute(
          `const [name, done] = arguments;
           const pieces = new Map();
           const deliver = window.__zandrelDeliver;
           window.__zandrelDeliver = (batch) => {
             for (const [id, m] of typeof batch === 'string' ? JSON.parse(batch) : batch) {
               if (id === 0) pieces.set(m[0], [...(pieces.get(m[0]) ?? []), m[1]]);
             }
             return deliver(batch);
           };
           window.webkit.messageHandlers.zandrel.postMessage({cmd: 'project_read', args: {path: name}}).then((reply) => {
             window.__zandrelDeliver = deliver;
             const parts = typeof reply === 'number' ? pieces.get(reply) ?? [] : null;
             done(JSON.stringify({ reply: typeof reply, parts: parts ? parts.length : 0,
               answer: JSON.parse(parts ? parts.join('') : reply) }));
           }, (e) => done(JSON.stringify({ err: e.message })));`,
          [name],
        ),
      );
      assert.equal(read.err, undefined, name);
      assert.equal(read.reply, inPieces ? 'number' : 'string', name);
      if (inPieces) assert.ok(read.parts > 1, `${name}: ${read.parts} pieces`);
      assert.ok(read.answer.content === text, `${name}: the answer read back is the file's text`);
      assert.equal(read.answer.path, name);
    }
    assert.deepEqual(await app.invoke('task_changes'), { ok: [] });
    assert.equal(await app.closeWindow(), 0);
  } catch (error) {
    await app.stop();
    throw error;
  } finally {
    removeTree(folder);
  }
});

test('only the top-level page at its own origin may invoke: frames of the page are refused', async () => {
  const app = await launchProgram();
  try {
    await app.ready();
    const post = `const [cmd, done] = arguments;
      window.webkit.messageHandlers.zandrel.postMessage({cmd, args: {}})
        .then((v) => done('ok ' + v), (e) => done('err ' + e.message));`;
    // The page itself reaches every command, also after its garbage was collected.
    assert.deepEqual(await app.invoke('task_changes'), { ok: [] });
    await app.session.executeSync(`let junk = [];
      for (let i = 0; i < 300; i++) junk = [...junk.slice(-4), new Array(100000).fill(i)];
      return junk.length`);
    assert.deepEqual(await app.invoke('task_changes'), { ok: [] });
    assert.deepEqual(await app.invoke('shell:window.title'), { ok: 'ZANDREL · Zandrel AI' });
    const frames = [
      ['a sandboxed frame of the app page', '<iframe sandbox="allow-scripts" src="/index.html"></iframe>'],
      ['a sandboxed frame without scripts of its own', '<iframe sandbox="allow-scripts" src="/no-such-page"></iframe>'],
      ['a frame of the app page at its own origin', '<iframe src="/index.html"></iframe>'],
    ];
    for (const [name, html] of frames) {
      // Into the frame once it has loaded.
      await app.session.execute(`const [html, done] = arguments;
        document.querySelectorAll('iframe').forEach((f) => f.remove());
        document.body.insertAdjacentHTML('beforeend', html);
        document.querySelector('iframe').addEventListener('load', () => done(1));`, [html]);
      await app.session.frame(0);
      for (const cmd of ['task_changes', 'project_recent', 'auth_logout', 'task_cancel', 'shell:window.title', 'shell:app.version']) {
        assert.equal(await app.session.execute(post, [cmd]), `err Command ${cmd} not allowed by ACL`, `${name}: ${cmd}`);
      }
      await app.session.frame(null);
    }
    assert.equal(await app.closeWindow(), 0);
  } catch (error) {
    await app.stop();
    throw error;
  }
});

test('a display that cannot be opened ends start-up with exit code 101', async () => {
  const { spawnSync } = await import('node:child_process');
  const { privateEnv, programPath } = await import('../lib/env.mjs');
  const result = spawnSync(programPath, [], { env: privateEnv({ DISPLAY: ':9999' }), encoding: 'utf8', timeout: 20000 });
  assert.equal(result.status, 101);
  assert.match(result.stderr, /Failed to setup app: /);
});

test('threads that cannot be created end start-up with exit code 101 and a message, never by a signal', async () => {
  const { execFileSync, spawnSync } = await import('node:child_process');
  const { closeSync, openSync, readFileSync, readdirSync, rmSync, statSync } = await import('node:fs');
  const path = (await import('node:path')).default;
  const { privateEnv, programPath } = await import('../lib/env.mjs');
  const { startXvfb } = await import('../lib/xvfb.mjs');
  // The limit counts every process and thread of the user: a user id of no account, so that
  // this program is the only one counted, and not root, whom the limit does not bind. The limits
  // stop the program's own start-up; with higher ones a helper process of the web view may hang
  // on its own failure, which the program cannot see.
  const uid = 200000 + Math.floor(Math.random() * 100000);
  // The web view's helper processes of a run, ended by their ids when the program left them.
  const endHelpers = () => {
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
      try {
        if (statSync(`/proc/${pid}`).uid === uid) process.kill(Number(pid), 'SIGKILL');
      } catch {}
    }
  };
  const xvfb = await startXvfb();
  try {
    for (const limit of [2, 3, 4, 6, 8, 10]) {
      const env = privateEnv({ DISPLAY: xvfb.display });
      const log = path.join(env.HOME, 'stderr.log');
      try {
        execFileSync('chown', ['-R', `${uid}:${uid}`, env.HOME]);
        const fd = openSync(log, 'w');
        // Standard error goes to a file: a helper process that outlives the program keeps no pipe open.
        const result = spawnSync('prlimit', [`--nproc=${limit}:${limit}`, 'setpriv', `--reuid=${uid}`, `--regid=${uid}`,
          '--clear-groups', programPath], { env, stdio: ['ignore', fd, fd], timeout: 30000 });
        closeSync(fd);
        const stderr = readFileSync(log, 'utf8');
        assert.equal(result.signal, null, `limit ${limit}: ended by ${result.signal}\n${stderr}`);
        assert.equal(result.status, 101, `limit ${limit}\n${stderr}`);
        assert.match(stderr, /^(unable to create thread with 8MiB stack|error while running ZANDREL|Failed to setup app): \S/m,
          `limit ${limit}`);
      } finally {
        endHelpers();
        rmSync(env.HOME, { recursive: true, force: true });
      }
    }
  } finally {
    await xvfb.stop();
  }
});
