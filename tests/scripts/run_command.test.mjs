// The run command (scripts/run.sh) around the program: the stand-in's port, its readiness with a
// time limit, the display, and what the program is started with. It runs on a copy of the scripts
// and the stand-in beside a stand-in program and an up-to-date build, so nothing is compiled.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { onFreePort, portTaken, privateEnv, repoRoot, tempDir } from '../lib/env.mjs';

// A tree with the real scripts and stand-in, an up-to-date front end and build for `origin`, and a
// program that writes what it was started with to program-run.json and exits.
function fakeTree(origin) {
  const root = tempDir('zandrel-run-command-');
  mkdirSync(path.join(root, 'scripts'));
  for (const name of ['run.sh', 'build.sh', 'setup.sh', 'with-run-keyring.sh', 'private-keyring.sh']) {
    copyFileSync(path.join(repoRoot, 'scripts', name), path.join(root, 'scripts', name));
  }
  cpSync(path.join(repoRoot, 'standin'), path.join(root, 'standin'), {
    recursive: true,
    filter: (source) => !source.includes(`${path.sep}.data`),
  });
  mkdirSync(path.join(root, 'ui'));
  writeFileSync(path.join(root, 'ui', 'main.ts'), '');
  mkdirSync(path.join(root, 'dist'));
  writeFileSync(path.join(root, 'dist', 'index.html'), '');
  const build = path.join(root, 'build', 'release');
  mkdirSync(build, { recursive: true });
  writeFileSync(path.join(build, 'CMakeCache.txt'), `API_BASE_URL:STRING=${origin}\nZANDREL_WERROR:BOOL=OFF\n`);
  writeFileSync(path.join(build, 'build.ninja'), 'rule nothing\n  command = true\n');
  const program = path.join(build, 'ZANDREL');
  writeFileSync(program, `#!/bin/sh
exec node -e '
  const fs = require("fs");
  // The environment of the stand-in that runs beside it, found by its command line.
  const environ = (pid) => Object.fromEntries(fs.readFileSync("/proc/" + pid + "/environ", "latin1").split("\\0")
    .filter(Boolean).map((e) => [e.slice(0, e.indexOf("=")), e.slice(e.indexOf("=") + 1)]));
  const server = fs.readdirSync("/proc").filter((p) => /^[0-9]+$/.test(p)).find((p) => {
    try { return fs.readFileSync("/proc/" + p + "/cmdline", "utf8").includes(process.argv[2]); } catch { return false; }
  });
  fs.writeFileSync(process.argv[1], JSON.stringify({ args: process.argv.slice(3), ssl: process.env.SSL_CERT_FILE,
    bus: process.env.DBUS_SESSION_BUS_ADDRESS ?? null, env: process.env, standinEnv: server ? environ(server) : null }));
' "${root}/program-run.json" "${root}/standin/server.mjs" "$@"
`);
  chmodSync(program, 0o755);
  return root;
}

// The run command in a new tree built for a port that was free a moment ago (`prepare` adds to
// the tree), again on another port when another process took that one first.
function runOnFreePort(env = {}, args = [], prepare = () => {}) {
  return onFreePort(async (port) => {
    const root = fakeTree(`https://127.0.0.1:${port}`);
    prepare(root);
    const result = await runCommand(root, env, args);
    if (result.code === 1 && /is already in use by another program/.test(result.output)) return portTaken;
    return { port, root, ...result };
  });
}

function runCommand(root, env = {}, args = []) {
  const proc = spawn('bash', [path.join(root, 'scripts/run.sh'), ...args], {
    env: privateEnv({ DISPLAY: ':0', ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  return new Promise((resolve) => proc.on('exit', (code) => resolve({ code, output })));
}

const portIsFree = (port) =>
  new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });

test('the stand-in answers: the program starts trusting its CA, inside a Secret Service; all ends with it', { timeout: 60000 }, async () => {
  const { port, root, code, output } = await runOnFreePort({}, ['--some-arg']);
  assert.equal(code, 0, output);
  const started = JSON.parse(readFileSync(path.join(root, 'program-run.json'), 'utf8'));
  assert.deepEqual(started.args, ['--some-arg']);
  assert.equal(started.ssl, path.join(root, 'standin/.data/ca.pem'));
  assert.match(started.bus, /^unix:/);  // the private session bus of the keyring
  assert.match(output, new RegExp(`starting the stand-in service on https://127\\.0\\.0\\.1:${port}`));
  assert.match(output, /demo account: demo@zandrel\.test/);
  assert.ok(existsSync(path.join(root, 'standin/.data/keyring/keyrings/login.keyring')));
  assert.ok(await portIsFree(port), 'the stand-in still listens after the program ended');
});

// A port held by another program, whether it answers or not, ends the run at once with a message
// that names the port and the way to build for another origin; the program never starts.
const heldPorts = [
  { name: 'a listener that accepts and never answers', onConnection: () => {} },
  { name: 'a listener that closes every connection', onConnection: (socket) => socket.destroy() },
  { name: 'a listener that answers in plain text', onConnection: (socket) => socket.end('HTTP/1.1 200 OK\r\n\r\n') },
];
for (const { name, onConnection } of heldPorts) {
  test(`the port is held by ${name}: a clear message, no hang`, { timeout: 60000 }, async () => {
    const holder = net.createServer(onConnection);
    await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
    const { port } = holder.address();
    try {
      const root = fakeTree(`https://127.0.0.1:${port}`);
      const { code, output } = await runCommand(root);
      assert.equal(code, 1, output);
      assert.match(output, new RegExp(`Port ${port} on 127\\.0\\.0\\.1 is already in use by another program`));
      assert.match(output, /ZANDREL_API_BASE_URL=https:\/\/127\.0\.0\.1:PORT bash scripts\/run\.sh/);
      assert.ok(!existsSync(path.join(root, 'program-run.json')));
    } finally {
      holder.close();
    }
  });
}

test('a stand-in that never answers over TLS: the wait ends at its limit with a message', { timeout: 60000 }, async () => {
  const first = await runOnFreePort();
  const { port, root } = first;
  // A CA that did not sign the stand-in's certificate: every readiness probe fails.
  const data = path.join(root, 'standin/.data');
  assert.equal(first.code, 0, first.output);
  const { execFileSync } = await import('node:child_process');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(root, 'other.key'), '-out', path.join(data, 'ca.pem'), '-days', '2', '-subj', '/CN=other'],
  { stdio: 'ignore' });
  const { code, output } = await runCommand(root, { ZANDREL_STANDIN_WAIT: '2' });
  assert.equal(code, 1, output);
  assert.match(output, new RegExp(`did not answer over TLS on https://127\\.0\\.0\\.1:${port} within 2 s`));
  assert.match(output, new RegExp(`If another program holds port ${port}, stop it, or build for another origin`));
  assert.ok(await portIsFree(port), 'the stand-in still listens after the run ended');
});

test('no display: the run stops before building, saying what is missing', { timeout: 60000 }, async () => {
  const root = fakeTree('https://127.0.0.1:1');
  for (const env of [{ DISPLAY: '' }, { DISPLAY: undefined }]) {
    const e = privateEnv(env);
    if (env.DISPLAY === undefined) delete e.DISPLAY;
    const { code, output } = await new Promise((resolve) => {
      const proc = spawn('bash', [path.join(root, 'scripts/run.sh')], { env: e, stdio: ['ignore', 'pipe', 'pipe'] });
      let text = '';
      proc.stdout.on('data', (d) => (text += d));
      proc.stderr.on('data', (d) => (text += d));
      proc.on('exit', (c) => resolve({ code: c, output: text }));
    });
    assert.equal(code, 1, output);
    assert.match(output, /No display: DISPLAY and WAYLAND_DISPLAY are unset/);
    assert.ok(!existsSync(path.join(root, 'program-run.json')));
  }
});

// The build step of the run: the front end is built again only when a file of ui/ (outside
// node_modules and the test results) is newer than the built page; an up-to-date build does nothing.
const frontEndCases = [
  { name: 'nothing changed', touch: [], remove: [], rebuild: null },
  { name: 'a source file changed', touch: ['ui/main.ts'], remove: [], rebuild: 'ui/main.ts changed' },
  { name: 'a new file in a new folder', touch: ['ui/src/new/file.tsx'], remove: [], rebuild: 'ui/src/new/file.tsx changed' },
  { name: 'the page was never built', touch: [], remove: ['dist/index.html'], rebuild: 'not built yet' },
  { name: 'only installed packages changed', touch: ['ui/node_modules/x/index.js'], remove: [], rebuild: null },
  { name: 'only test results changed', touch: ['ui/test-results/r.json'], remove: [], rebuild: null },
];
for (const { name, touch, remove, rebuild } of frontEndCases) {
  test(`build before a run, ${name}`, { timeout: 60000 }, async () => {
    const { rmSync, utimesSync } = await import('node:fs');
    const root = fakeTree('https://127.0.0.1:1');
    // The sources an hour old, the page built a minute after them; changes are made now.
    const old = new Date(Date.now() - 3600_000);
    const built = new Date(Date.now() - 3540_000);
    utimesSync(path.join(root, 'ui/main.ts'), old, old);
    utimesSync(path.join(root, 'dist/index.html'), built, built);
    for (const rel of touch) {
      mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      writeFileSync(path.join(root, rel), 'x');
    }
    for (const rel of remove) rmSync(path.join(root, rel));
    const output = await new Promise((resolve) => {
      const proc = spawn('bash', [path.join(root, 'scripts/build.sh'), '--release'], { env: privateEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
      let text = '';
      proc.stdout.on('data', (d) => (text += d));
      proc.stderr.on('data', (d) => (text += d));
      proc.on('exit', () => resolve(text));
    });
    if (rebuild) {
      assert.match(output, new RegExp(`== building the front end into dist/ \\(${rebuild.replace(/[./]/g, '\\$&')};`), output);
    } else {
      assert.doesNotMatch(output, /building the front end/, output);
      assert.match(output, /ninja: no work to do/, output);
      assert.doesNotMatch(output, /configuring/, output);
    }
  });
}

// The provider keys named by the stand-in's models, and the stand-in's and the tests' own
// variables, reach the stand-in only: the program (and so its web engine's processes) starts
// without them; everything else of the caller's environment is kept.
test('provider keys and test variables stay with the stand-in, out of the program', { timeout: 60000 }, async () => {
  const provider = (key, apiKeyEnv) => ({ key, name: key, provider: 'p', modelType: 'chat', baseUrl: 'https://127.0.0.1:9/v1', model: 'm', apiKeyEnv });
  const settings = JSON.stringify({
    models: [provider('one', 'MY_PROVIDER_API_KEY'), provider('two', 'second_key'), { key: 'chat', name: 'Chat', scenario: 'chat' }],
  });
  const standinOnly = {
    MY_PROVIDER_API_KEY: 'sk-first secret',
    second_key: 'sk-second\nsecret',
    ZANDREL_DEMO_PASSWORD: 'demo password',
    ZANDREL_DEMO_EMAIL: 'someone@zandrel.test',
    ZANDREL_TEST_API_BASE_URL: 'https://127.0.0.1:1',
    ZANDREL_TEST_ANYTHING: 'x',
    ZANDREL_STANDIN_WAIT: '20',
  };
  const kept = { UNRELATED_SETTING: 'kept', OTHER_API_KEY: 'not named by any model' };
  const { root, code, output } = await runOnFreePort({ ...standinOnly, ...kept }, [], (tree) => {
    mkdirSync(path.join(tree, 'standin/.data'), { mode: 0o700 });
    writeFileSync(path.join(tree, 'standin/.data/settings.json'), settings);
  });
  assert.equal(code, 0, output);
  const started = JSON.parse(readFileSync(path.join(root, 'program-run.json'), 'utf8'));
  for (const name of Object.keys(standinOnly)) assert.equal(started.env[name], undefined, `the program got ${name}`);
  for (const [name, value] of Object.entries(kept)) assert.equal(started.env[name], value, name);
  assert.ok(started.standinEnv, 'the stand-in was not found beside the program');
  for (const [name, value] of Object.entries(standinOnly)) assert.equal(started.standinEnv[name], value, `the stand-in lacks ${name}`);
  assert.match(output, /demo account: someone@zandrel\.test \(password: from ZANDREL_DEMO_PASSWORD\)/);
  // No value was ever on a command line or in the output.
  for (const value of Object.values(standinOnly).filter((v) => v.startsWith('sk-'))) assert.ok(!output.includes(value));
});
