// The whole program as a user uses it: the real executable under Xvfb, driven through its real
// web view by WebKitWebDriver, signed in to the stand-in service on the compiled-in loopback
// origin, with its session token in a private Secret Service. Each step checks the page and the
// disk.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { startConnectProxy } from '../lib/connect_proxy.mjs';
import { programPath, repoRoot, tempDir } from '../lib/env.mjs';
import { page, waitFor } from '../lib/page.mjs';
import { startProgramDriver } from '../lib/webdriver.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const run = promisify(execFile);
const EMAIL = 'demo@zandrel.test';
const PASSWORD = 'e2e-' + Math.random().toString(36).slice(2);

// The stand-in on a port of its own choosing: the program reaches the service at its compiled-in
// origin through the proxy of its environment, which tunnels to this stand-in, so that no two
// test runs on one machine ever need the same port.
async function startStandin(dataDir, scenarios) {
  const proc = spawn('node', [path.join(repoRoot, 'standin/server.mjs'), '--port', '0', '--data', dataDir, '--scenarios', scenarios], {
    env: { ...process.env, ZANDREL_DEMO_PASSWORD: PASSWORD, ZANDREL_DEMO_EMAIL: EMAIL },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  proc.stdout.on('data', (d) => (log += d));
  proc.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const port = await Promise.race([
    exited.then(() => { throw new Error(`the stand-in did not start: ${log}`); }),
    waitFor('the stand-in', () => Number(/listening on https:\/\/127\.0\.0\.1:(\d+)/.exec(log)?.[1]), 60000),
  ]);
  return { proc, port, log: () => log };
}

test('sign in, open, ask, approve, review, undo, sign out and in, restart, stop', { timeout: 180000 }, async (t) => {
  let current = 'setting up';
  const step = (name) => (current = name);
  try {
    await userFlow(t, step);
  } catch (error) {
    throw new Error(`during "${current}": ${error?.message ?? error}`);
  }
});

async function userFlow(t, step) {
  const root = tempDir('zandrel-e2e-');
  const home = path.join(root, 'home');
  mkdirSync(home);
  const project = path.join(root, 'fixture project');
  mkdirSync(path.join(project, 'src'), { recursive: true });
  const appJs = "console.log('app');\n";
  writeFileSync(path.join(project, 'ZANDREL.md'), '# Fixture\n\nKeep changes small.\n');
  writeFileSync(path.join(project, 'src/app.js'), appJs);
  writeFileSync(path.join(project, '.env'), 'API_KEY=not-for-the-model\n');

  const scenarios = path.join(root, 'scenarios');
  mkdirSync(scenarios);
  copyFileSync(path.join(repoRoot, 'tests/e2e/scenarios/two-files.json'), path.join(scenarios, 'two-files.json'));
  for (const name of ['default.json', 'slow.json']) copyFileSync(path.join(repoRoot, 'standin/scenarios', name), path.join(scenarios, name));
  const standinData = path.join(root, 'standin');
  const standin = await startStandin(standinData, scenarios);
  const proxy = await startConnectProxy(standin.port);

  const xvfb = await startXvfb();
  const { driver, env } = await startProgramDriver({
    display: xvfb.display, home, caFile: path.join(standinData, 'ca.pem'), extra: { https_proxy: proxy.url, no_proxy: '' },
  });
  const appData = path.join(home, '.local/share/com.orvane.zandrel');
  let session;
  const cleanup = async () => {
    if (session) await session.close();
    await driver.stop();
    await xvfb.stop();
    standin.proc.kill('SIGTERM');
    await proxy.close();
    rmSync(root, { recursive: true, force: true });
  };
  t.after(cleanup);

  // ---- sign in ----
  step('sign in');
  session = await driver.newSession(programPath);
  let p = page(session);
  await p.waitText('.auth-card h1, .auth-card h2', /Welcome to Zandrel/);
  await p.type('input[type=email]', EMAIL);
  await p.type('input[type=password]', 'wrong password');
  await p.clickText('button', 'Sign in');
  await p.waitText('.auth-card .error', /\S/);
  await session.executeSync("document.querySelector('input[type=password]').select(); return 1");
  await p.type('input[type=password]', PASSWORD);
  await p.clickText('button', 'Sign in');
  await p.waitText('.home', /Projects you open will appear here\./);

  // ---- open the project through the real folder picker ----
  step('open the project through the real folder picker');
  await p.clickText('button', 'Open project');
  const dialog = await waitFor('the folder picker', async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.*'], { env }).catch(() => ({ stdout: '' }));
    const ids = stdout.trim().split('\n').filter(Boolean);
    for (const id of ids) {
      const { stdout: name } = await run('xdotool', ['getwindowname', id], { env }).catch(() => ({ stdout: 'x' }));
      if (!name.includes('ZANDREL')) return id;
    }
    return null;
  });
  // The keys reach the dialog in order: Ctrl+L opens its location field, which takes the path.
  // Keys sent before the dialog could take them are lost; then the dialog is still there after
  // Return, and the path is typed again.
  const dialogShown = async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.*'], { env }).catch(() => ({ stdout: '' }));
    return stdout.split('\n').includes(dialog);
  };
  for (let attempt = 1; attempt <= 5 && (await dialogShown()); attempt++) {
    try {
      await run('xdotool', ['windowfocus', '--sync', dialog], { env });
      await run('xdotool', ['key', '--window', dialog, 'ctrl+l'], { env });
      await run('xdotool', ['type', '--delay', '5', project], { env });
      await run('xdotool', ['key', 'Return'], { env });
    } catch {
      continue;  // the dialog closed meanwhile
    }
    await waitFor('the dialog to close', async () => !(await dialogShown()), 5000).catch(() => {});
  }
  await p.waitText('.project-title', /fixture project/);
  const settings = JSON.parse(readFileSync(path.join(appData, 'settings.json'), 'utf8'));
  assert.deepEqual(settings.recentProjects, [project]);
  assert.equal(await p.count('.tree-row'), 3, 'ZANDREL.md, src and src/app.js; .env withheld');

  // ---- ask for a change; the plan is approved; streamed text shows ----
  step('ask for a change; the plan is approved; streamed text shows');
  await p.type('.composer textarea', '[scenario:two-files] Add a greeting module.');
  await p.clickText('button', 'Ask Zandrel ↑');
  await p.waitText('.plan', /Add a greeting module/);
  await p.waitText('.state', /Zandrel needs approval/);
  await p.clickText('.plan button', 'Start');
  await p.waitText('.streaming', /Writing/);
  await p.waitText('.state', /Review changes/);
  assert.equal(readFileSync(path.join(project, 'src/greet.js'), 'utf8'), "module.exports = () => 'hello';\n");
  assert.equal(readFileSync(path.join(project, 'src/app.js'), 'utf8'), "console.log(require('./greet')());\n");

  // ---- the changes panel shows both diffs ----
  step('the changes panel shows both diffs');
  await waitFor('two change rows', async () => (await p.count('.change-row')) === 2);
  await p.clickText('.change-row .path, .change-row span', 'src/app.js').catch(() => p.click('.change-row'));
  await p.waitText('.diff', /-console\.log\('app'\);/);
  assert.match(await p.text('.diff'), /\+console\.log\(require\('\.\/greet'\)\(\)\);/);
  if (process.env.ZANDREL_E2E_SHOTS) {
    // The whole screen of the private display, for a look by eye.
    await run('import', ['-window', 'root', path.join(process.env.ZANDREL_E2E_SHOTS, 'review.png')], { env });
  }
  const checkpoints = readdirSync(path.join(appData, 'checkpoints'));
  assert.equal(checkpoints.length, 1);

  // ---- reject one (restored on disk), accept the other ----
  step('reject one (restored on disk), accept the other');
  const rowButton = (file, label) =>
    session.executeSync(
      `const row = [...document.querySelectorAll('.change-row')].find((r) => r.textContent.includes(arguments[0]));
       return row ? [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[1]) ?? null : null;`,
      [file, label],
    );
  await session.click(Object.values(await waitFor('reject button', () => rowButton('src/greet.js', 'Reject')))[0]);
  await waitFor('greet.js removed', () => !existsSync(path.join(project, 'src/greet.js')));
  await waitFor('one change row', async () => (await p.count('.change-row')) === 1);
  await session.click(Object.values(await waitFor('accept button', () => rowButton('src/app.js', 'Accept')))[0]);
  await waitFor('accepted', () => rowButton('src/app.js', 'Accepted'));
  assert.equal(readFileSync(path.join(project, 'src/app.js'), 'utf8'), "console.log(require('./greet')());\n");

  // ---- undo the task: both back ----
  step('undo the task: both back');
  await p.clickText('.review-actions button', 'Undo task');
  await waitFor('app.js restored', () => readFileSync(path.join(project, 'src/app.js'), 'utf8') === appJs);
  assert.equal(existsSync(path.join(project, 'src/greet.js')), false);
  await p.waitText('.state', /Completed/);

  // ---- sign out and in again: the same workspace ----
  step('sign out and in again: the same workspace');
  await p.click('.user');
  await p.waitText('.auth-card h1, .auth-card h2', /Welcome to Zandrel/);
  await session.executeSync("document.querySelector('input[type=password]').select(); return 1");
  await p.type('input[type=password]', PASSWORD);
  await p.clickText('button', 'Sign in');
  await p.waitText('.project-title', /fixture project/);
  assert.equal(await p.count('.user-request'), 1);

  // ---- restart: the session is restored and the conversation comes back ----
  step('restart: the session is restored and the conversation comes back');
  await session.close();
  session = await driver.newSession(programPath);
  p = page(session);
  await p.waitText('.recent', /fixture project/);
  await p.click('.recent-row');
  await p.waitText('.project-title', /fixture project/);
  await p.waitText('.user-request', /Add a greeting module\./);
  await p.waitText('.result', /Added src\/greet\.js/);

  // ---- "Stop" during a slow turn ends it as cancelled (how fast is a benchmark's matter) ----
  step('"Stop" during a slow turn ends it as cancelled');
  await p.type('.composer textarea', '[scenario:slow] Take your time.');
  await p.clickText('button', 'Ask Zandrel ↑');
  await p.waitText('.streaming', /\S/);
  await p.clickText('.composer button', 'Stop');
  await p.waitText('.state', /Cancelled/);

  // The served page carries the policy with the bundle's hash.
  const policy = await session.execute(
    "const done = arguments[0]; fetch('/').then((r) => done(r.headers.get('content-security-policy')), (e) => done('fetch failed: ' + e))",
  );
  const bundle = await session.executeSync("return document.querySelector('script[type=module]').getAttribute('src')");
  assert.match(bundle, /^\.\/assets\/index-.*\.js$/);
  assert.match(String(policy), /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
}
