// The real program with a real model behind the stand-in: the stand-in's models list names a
// chat-completions endpoint (our test provider on a free loopback port) and the environment
// variable that holds its key. A user asks, approves the plan, the file is written, and the
// review shows its diff. The stand-in listens on a free port too: the program's requests to its
// compiled-in origin go through a loopback proxy (https_proxy) that tunnels them there, so this
// test shares no port with the other end-to-end tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { chunk, finish, startChatProvider, textChunks, toolCallChunks, usage } from '../lib/chat_provider.mjs';
import { startConnectProxy } from '../lib/connect_proxy.mjs';
import { programPath, repoRoot, tempDir } from '../lib/env.mjs';
import { page, waitFor } from '../lib/page.mjs';
import { startProgramDriver } from '../lib/webdriver.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const EMAIL = 'demo@zandrel.test';
const PASSWORD = 'e2e-' + Math.random().toString(36).slice(2);
const KEY = 'sk-e2e-' + Math.random().toString(36).slice(2);

// The stand-in on a free port of its own. The program reaches the service at its compiled-in
// origin; it goes through the proxy of its environment, which tunnels to this stand-in.
async function startStandin(dataDir, env) {
  const proc = spawn('node', [path.join(repoRoot, 'standin/server.mjs'), '--data', dataDir, '--port', '0'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  proc.stdout.on('data', (d) => (log += d));
  proc.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const port = await Promise.race([
    exited.then(() => { throw new Error(`the stand-in did not start: ${log}`); }),
    waitFor('the stand-in', () => Number(/listening on https:\/\/127\.0\.0\.1:(\d+)/.exec(log)?.[1]), 20000),
  ]);
  return { proc, port, log: () => log, exited };
}

// The latest read result of a file in the request's chat messages.
function readResult(body, file) {
  for (const m of [...body.messages].reverse()) {
    if (m.role !== 'tool') continue;
    try {
      const value = JSON.parse(m.content);
      if (value?.path === file && typeof value.hash === 'string') return value;
    } catch {}
  }
  return null;
}

test('a provider model: ask, approve the plan, the file is written, review shows its diff', { timeout: 240000 }, async (t) => {
  const root = tempDir('zandrel-e2e-provider-');
  const home = path.join(root, 'home');
  const project = path.join(root, 'notes project');
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, 'ZANDREL.md'), '# Notes\n\nKeep it short.\n');
  writeFileSync(path.join(project, 'notes.txt'), 'hello\n');
  // The project is among the recent ones, so that the test opens it without the folder picker.
  const appData = path.join(home, '.local/share/com.orvane.zandrel');
  mkdirSync(appData, { recursive: true });
  writeFileSync(path.join(appData, 'settings.json'), JSON.stringify({ recentProjects: [project] }));

  const provider = await startChatProvider();
  const standinData = path.join(root, 'standin');
  mkdirSync(standinData);
  writeFileSync(path.join(standinData, 'settings.json'), JSON.stringify({
    models: [
      { key: 'standin-default', name: 'Stand-in · Project map', provider: 'stand-in', modelType: 'chat', scenario: 'default' },
      {
        key: 'e2e-remote', name: 'Test provider · Remote', provider: 'test provider', modelType: 'chat',
        baseUrl: provider.baseUrl, model: 'remote-model', apiKeyEnv: 'ZANDREL_E2E_PROVIDER_KEY',
        prices: { inputUsdPerMillionTokens: 1, outputUsdPerMillionTokens: 4 },
      },
    ],
  }));

  // The turns of the test provider, each answering the thread it receives.
  provider.queue(
    { chunks: [...textChunks('Reading the notes first.'), ...toolCallChunks(0, 'call_read', 'read_file', { path: 'notes.txt' }), finish('tool_calls'), usage(900, 40)] },
    (body) => {
      if (!readResult(body, 'notes.txt')) return { status: 400, json: { error: { message: 'The read result did not arrive.' } } };
      return {
        chunks: [...textChunks('Here is the plan.'),
          ...toolCallChunks(0, 'call_plan', 'propose_plan', { summary: 'Add a farewell line to notes.txt', steps: ['Append "goodbye" to notes.txt'] }),
          finish('tool_calls'), usage(1000, 60)],
      };
    },
    (body) => {
      const read = readResult(body, 'notes.txt');
      return {
        chunks: [...textChunks('Appending the line.'),
          ...toolCallChunks(0, 'call_patch', 'apply_patch', { path: 'notes.txt', expected_hash: read?.hash, search: read?.content, replacement: `${read?.content}goodbye\n` }, 5),
          finish('tool_calls'), usage(1100, 80)],
      };
    },
    { chunks: [...toolCallChunks(0, 'call_done', 'complete_task', { summary: 'Added a farewell line to notes.txt.' }), finish('tool_calls'), usage(1200, 20)] },
  );

  let standin;
  let proxy;
  let xvfb;
  let driver;
  let session;
  t.after(async () => {
    if (session) await session.close().catch(() => {});
    if (driver) await driver.stop();
    if (xvfb) await xvfb.stop();
    if (standin) {
      standin.proc.kill('SIGTERM');
      await standin.exited;
    }
    await proxy?.close();
    await provider.close();
    rmSync(root, { recursive: true, force: true });
  });

  standin = await startStandin(standinData, {
    ...process.env, ZANDREL_DEMO_PASSWORD: PASSWORD, ZANDREL_DEMO_EMAIL: EMAIL, ZANDREL_E2E_PROVIDER_KEY: KEY,
  });
  proxy = await startConnectProxy(standin.port);
  xvfb = await startXvfb();
  ({ driver } = await startProgramDriver({
    display: xvfb.display,
    home,
    caFile: path.join(standinData, 'ca.pem'),
    extra: { https_proxy: proxy.url, no_proxy: '' },
  }));
  session = await driver.newSession(programPath);
  const p = page(session);

  await p.waitText('.auth-card h1, .auth-card h2', /Welcome to Zandrel/);
  await p.type('input[type=email]', EMAIL);
  await p.type('input[type=password]', PASSWORD);
  await p.clickText('button', 'Sign in');
  await p.waitText('.recent', /notes project/);
  await p.click('.recent-row');
  await p.waitText('.project-title', /notes project/);

  // The model select offers the provider's model; the user picks it.
  const options = await waitFor('the models', async () => {
    const list = await session.executeSync(
      `const s = document.querySelector('select[aria-label=Model]'); return s ? [...s.options].map((o) => [o.value, o.textContent]) : null`);
    return list?.some(([value]) => value === 'e2e-remote') ? list : null;
  });
  assert.ok(options.some(([, label]) => label.includes('Test provider · Remote')), JSON.stringify(options));
  await session.executeSync(
    `const s = document.querySelector('select[aria-label=Model]');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);
     s.dispatchEvent(new Event('change', { bubbles: true })); return 1`, ['e2e-remote']);

  await p.type('.composer textarea', 'Add a farewell line to the notes.');
  await p.clickText('button', 'Ask Zandrel ↑');
  await p.waitText('.plan', /Add a farewell line to notes\.txt/, 30000);
  await p.waitText('.state', /Zandrel needs approval/);
  assert.equal(readFileSync(path.join(project, 'notes.txt'), 'utf8'), 'hello\n', 'nothing written before the approval');
  await p.clickText('.plan button', 'Start');
  await p.waitText('.state', /Review changes/, 30000);
  assert.equal(readFileSync(path.join(project, 'notes.txt'), 'utf8'), 'hello\ngoodbye\n');

  await waitFor('one change row', async () => (await p.count('.change-row')) === 1);
  await p.click('.change-row');
  await p.waitText('.diff', /\+goodbye/);
  await p.waitText('.result', /Added a farewell line to notes\.txt\./);

  // What went to the provider: four turns of the chosen model, each with the key, our system
  // prompt and the project's thread; the tool results answer their calls by id.
  assert.equal(provider.requests.length, 4);
  for (const r of provider.requests) {
    assert.equal(r.headers.authorization, `Bearer ${KEY}`);
    assert.equal(r.body.model, 'remote-model');
    assert.equal(r.body.messages[0].role, 'system');
    assert.match(r.body.messages[1].content, /^Add a farewell line to the notes\.\n\nOPEN PROJECT: /);
  }
  const last = provider.requests[3].body.messages;
  assert.deepEqual(last.filter((m) => m.role === 'tool').map((m) => m.tool_call_id), ['call_read', 'call_plan', 'call_patch']);
  assert.deepEqual(JSON.parse(last.find((m) => m.tool_call_id === 'call_plan').content), { approved: true });
  assert.ok(proxy.targets.length > 0 && proxy.targets.every((t) => !t.startsWith('plain')), JSON.stringify(proxy.targets));
  assert.ok(!standin.log().includes(KEY));
  assert.ok(existsSync(path.join(standinData, 'settings.json')));
  assert.ok(!readFileSync(path.join(standinData, 'settings.json'), 'utf8').includes(KEY));
});
