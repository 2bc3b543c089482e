// The service commands end to end against the stand-in service over TLS, through the headless
// driver in a private keyring.
import assert from 'node:assert/strict';
import { lstatSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { waitFor } from '../lib/page.mjs';
import { keyringDriver, standin, stopStandin, userMessage } from './support.mjs';

let service;
before(async () => {
  service = await standin();
});
after(() => stopStandin(service));

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const info = lstatSync(full, { throwIfNoEntry: false });
    if (info?.isDirectory()) out.push(...filesUnder(full));
    else if (info?.isFile()) out.push(full);
  }
  return out;
}

test('sign-in, restore, models, usage events and sign-out; the token never leaks', async () => {
  const d = await keyringDriver({ origin: service.origin, caFile: service.caFile });
  try {
    assert.deepEqual(await d.call('auth_restore'), { err: 'Unauthorized', channel: [] });
    assert.deepEqual(await d.call('models_list'), { err: 'Unauthorized', channel: [] });
    assert.deepEqual(await d.call('auth_login', { email: 'demo@zandrel.test', password: 'wrong', remember: true }),
      { err: 'Wrong e-mail or password.', channel: [] });
    assert.deepEqual(await d.call('auth_restore'), { err: 'Unauthorized', channel: [] });

    const user = { email: 'demo@zandrel.test', name: 'Demo User', role: 'developer' };
    assert.deepEqual(await d.call('auth_login', { email: 'demo@zandrel.test', password: 'correct horse', remember: false }),
      { ok: user, channel: [] });
    assert.deepEqual(await d.call('auth_restore'), { ok: user, channel: [] });
    const models = await d.call('models_list');
    assert.equal(models.ok.models[0].key, 'standin-default');
    assert.deepEqual(Object.keys(models.ok.models[0]), ['key', 'modelType', 'name', 'provider']);
    assert.deepEqual(await d.call('zandrel_event', { eventType: 'zandrel_file_read', source: 'path=src/a.ts' }), { ok: null, channel: [] });
    const log = readFileSync(path.join(service.dataDir, 'usage.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(log.map(({ eventType, source, email }) => ({ eventType, source, email })),
      [{ eventType: 'zandrel_file_read', source: 'path=src/a.ts', email: 'demo@zandrel.test' }]);

    // The settings hold the demo password only as a salted hash.
    const settings = readFileSync(path.join(service.dataDir, 'settings.json'), 'utf8');
    assert.ok(!settings.includes('correct horse'));
    assert.match(JSON.parse(settings).accounts[0].salt, /^[0-9a-f]{32}$/);
    // The service's own record of the session holds only a digest of the token.
    const sessions = JSON.parse(readFileSync(path.join(service.dataDir, 'sessions.json'), 'utf8'));
    assert.equal(Object.keys(sessions).length, 1);
    const turn = await d.call('agent_turn', { messages: [userMessage('hello [scenario:chat]')], model: null, onEvent: '__CHANNEL__:1' });
    assert.ok(turn.ok.message.content.startsWith('This is the stand-in'));

    assert.deepEqual(await d.call('auth_logout'), { ok: null, channel: [] });
    assert.deepEqual(await d.call('auth_logout'), { ok: null, channel: [] });
    assert.deepEqual(await d.call('auth_restore'), { err: 'Unauthorized', channel: [] });
  } finally {
    assert.equal(await d.close(), 0);
  }
});

test('the session token appears nowhere but the secret store', async () => {
  const issued = [];
  service.sessions.onIssue = (token) => issued.push(token);
  const d = await keyringDriver({ origin: service.origin, caFile: service.caFile });
  try {
    await d.call('auth_login', { email: 'demo@zandrel.test', password: 'correct horse', remember: true });
    await d.call('models_list');
    await d.call('zandrel_event', { eventType: 'e', source: 's' });
    await d.call('agent_turn', { messages: [userMessage('x')], model: 'standin-error', onEvent: '__CHANNEL__:2' });
    await d.call('agent_turn', { messages: [userMessage('x')], model: 'unknown', onEvent: '__CHANNEL__:3' });
  } finally {
    service.sessions.onIssue = null;
    assert.equal(await d.close(), 0);
  }
  assert.equal(issued.length, 1);
  const [token] = issued;
  assert.ok(!d.output().includes(token));
  // Every file of the run's home folder and of the stand-in's folder, except the keyring's own
  // encrypted file.
  for (const file of [...filesUnder(d.home), ...filesUnder(service.dataDir)].filter((f) => !f.includes('/keyrings/'))) {
    assert.ok(!readFileSync(file, 'latin1').includes(token), file);
  }
});

test('the stand-in checks the session on every request and refuses bad input', async () => {
  const https = await import('node:https');
  const ca = readFileSync(service.caFile);
  const request = (method, p, headers = {}, body) => new Promise((resolve, reject) => {
    const req = https.request(`${service.origin}${p}`, { method, ca, headers: { 'x-zandrel-client': 'desktop', ...headers } }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(body);
  });
  for (const p of ['/api/auth/me', '/api/models']) {
    assert.deepEqual(await request('GET', p, { authorization: 'Bearer made-up' }),
      { status: 401, body: { error: 'Your session has expired. Sign in again.' } });
  }
  assert.equal((await request('POST', '/api/auth/login', { 'content-type': 'application/json' }, '{nope')).status, 400);
  assert.equal((await request('GET', '/api/auth/me', { 'x-zandrel-client': 'other' })).status, 400);
});

test('the default scenario reads, lists, plans, edits with the hash it was given, completes', async () => {
  const d = await keyringDriver({ origin: service.origin, caFile: service.caFile });
  try {
    await d.call('auth_login', { email: 'demo@zandrel.test', password: 'correct horse', remember: true });
    const messages = [userMessage('Document the project layout.')];
    const turn = async () => {
      const answer = await d.call('agent_turn', { messages, model: 'standin-default', onEvent: '__CHANNEL__:3' });
      assert.ok(answer.ok, answer.err);
      const deltas = answer.channel.filter((m) => m.event === 'delta').map((m) => m.data.text).join('');
      assert.equal(deltas, answer.ok.message.content);
      assert.deepEqual(answer.channel.at(-1), { data: answer.ok, event: 'done' });
      messages.push({ role: 'assistant', content: answer.ok.message.content, tool_calls: answer.ok.message.toolCalls });
      return answer.ok.message.toolCalls.map((c) => ({ id: c.id, name: c.function.name, args: JSON.parse(c.function.arguments) }));
    };
    const reply = (call, value) => messages.push({ role: 'tool', tool_call_id: call.id, content: JSON.stringify(value) });

    let [call] = await turn();
    assert.deepEqual([call.name, call.args], ['read_file', { path: 'ZANDREL.md' }]);
    const hash = 'ab'.repeat(32);
    reply(call, { content: '# Demo\nRules here.\n', hash, path: 'ZANDREL.md', protected: false });
    [call] = await turn();
    assert.equal(call.name, 'list_directory');
    reply(call, [{ name: 'src', path: 'src', type: 'directory', children: [] }, { name: 'ZANDREL.md', path: 'ZANDREL.md', type: 'file', children: [] }]);
    [call] = await turn();
    assert.equal(call.name, 'propose_plan');
    assert.equal(call.args.steps.length, 4);
    reply(call, { approved: true });
    [call] = await turn();
    assert.deepEqual(call, {
      id: call.id,
      name: 'apply_patch',
      args: {
        path: 'ZANDREL.md',
        expected_hash: hash,
        search: '# Demo\nRules here.\n',
        replacement: '# Demo\nRules here.\n\n## Project map\n\n- `src/`\n- `ZANDREL.md`\n',
      },
    });
    reply(call, { changed: 'ZANDREL.md', newHash: 'cd'.repeat(32), originalHash: hash });
    [call] = await turn();
    assert.deepEqual([call.name, call.args], ['complete_task', { summary: 'Added a project map to ZANDREL.md.' }]);

    // Without a read result the scenario creates the file instead.
    const fresh = [userMessage('Again.'), { role: 'assistant', content: '', tool_calls: [] }, { role: 'tool', tool_call_id: 'x', content: '{"error":"not found"}' },
      { role: 'assistant', content: '', tool_calls: [] }, { role: 'assistant', content: '', tool_calls: [] }];
    const answer = await d.call('agent_turn', { messages: fresh, model: null, onEvent: '__CHANNEL__:4' });
    assert.equal(answer.ok.message.toolCalls[0].function.name, 'create_file');

    const unknown = await d.call('agent_turn', { messages, model: 'no-such-model', onEvent: '__CHANNEL__:5' });
    assert.deepEqual(unknown, { err: 'Unknown model: no-such-model', channel: [] });
    // A scenario tag does not make an unknown model playable.
    const tagged = await d.call('agent_turn', { messages: [userMessage('[scenario:chat] hello')], model: 'no-such-model', onEvent: '__CHANNEL__:20' });
    assert.deepEqual(tagged, { err: 'Unknown model: no-such-model', channel: [] });
    const refused = await d.call('agent_turn', { messages: [userMessage('[scenario:refused]')], model: null, onEvent: '__CHANNEL__:6' });
    assert.deepEqual(refused, { err: 'Too many requests. Wait a moment and try again.', channel: [] });
    const failed = await d.call('agent_turn', { messages: [userMessage('x')], model: 'standin-error', onEvent: '__CHANNEL__:7' });
    assert.equal(failed.err, 'The model is overloaded. Try again in a minute.');
    assert.deepEqual(failed.channel.at(-1), { data: { error: 'The model is overloaded. Try again in a minute.' }, event: 'error' });
    const interrupted = await d.call('agent_turn', { messages: [userMessage('[scenario:interrupted]')], model: null, onEvent: '__CHANNEL__:8' });
    assert.equal(interrupted.err, 'Stream interrupted');
  } finally {
    assert.equal(await d.close(), 0);
  }
});

test('task_cancel ends a streaming turn at once', async () => {
  const d = await keyringDriver({ origin: service.origin, caFile: service.caFile });
  try {
    await d.call('auth_login', { email: 'demo@zandrel.test', password: 'correct horse', remember: true });
    const turn = d.call('agent_turn', { messages: [userMessage('x')], model: 'standin-slow', onEvent: '__CHANNEL__:9' });
    // Cancelled once the first piece has streamed.
    await waitFor('a streamed piece', () => d.output().includes('"channel"'));
    const started = performance.now();
    assert.deepEqual(await d.call('task_cancel'), { ok: null, channel: [] });
    const answer = await turn;
    assert.equal(answer.err, 'Task cancelled.');
    assert.ok(answer.channel.length >= 1 && answer.channel.every((m) => m.event === 'delta'));
    console.log(`cancel answered after ${(performance.now() - started).toFixed(1)} ms`);
    // The flag stays set: the next turn is refused before anything is sent.
    assert.equal((await d.call('agent_turn', { messages: [], model: null, onEvent: '__CHANNEL__:10' })).err, 'Task cancelled.');
  } finally {
    assert.equal(await d.close(), 0);
  }
});
