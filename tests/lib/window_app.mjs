// The real program signed in to the stand-in and showing a project's workspace, for tests and
// benchmarks of the real window: the stand-in plays the given scenarios, the program runs under a
// private X display inside a private Secret Service and is driven through WebKitWebDriver.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { apiPort, programPath, removeTree, repoRoot, tempDir } from './env.mjs';
import { page, waitFor } from './page.mjs';
import { startProgramDriver } from './webdriver.mjs';
import { startXvfb } from './xvfb.mjs';

const run = promisify(execFile);
const EMAIL = 'demo@zandrel.test';

// A turn of a scenario file that streams `text` as "delta" events of `pieceSize` characters with
// `delayMs` between them, and ends with it as the answer.
export function streamedTurn(text, pieceSize = 1024, delayMs = 0) {
  const events = [];
  for (let i = 0; i < text.length; ) {
    let end = Math.min(text.length, i + pieceSize);
    if (/[\uD800-\uDBFF]/.test(text[end - 1] ?? '') && end < text.length) end += 1; // never half a pair
    events.push({ event: 'delta', data: { text: text.slice(i, end) } });
    i = end;
  }
  return { deltas: [], events, content: text, delayMs };
}

// `scenarios`: file name (without .json) to scenario object. Answers the session, page helpers,
// the display's environment, the project folder and stop().
export async function startWindowApp({ scenarios }) {
  const root = tempDir('zandrel-window-');
  const home = path.join(root, 'home');
  const project = path.join(root, 'project');
  const scenarioDir = path.join(root, 'scenarios');
  for (const dir of [home, project, scenarioDir]) mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(project, 'ZANDREL.md'), '# Long answers\n');
  for (const [name, scenario] of Object.entries(scenarios)) writeFileSync(path.join(scenarioDir, `${name}.json`), JSON.stringify(scenario));
  // The project is a recent one, so that the home screen opens it with one click.
  const appData = path.join(home, '.local/share/com.orvane.zandrel');
  mkdirSync(appData, { recursive: true });
  writeFileSync(path.join(appData, 'settings.json'), JSON.stringify({ recentProjects: [project] }));

  const password = 'window-' + Math.random().toString(36).slice(2);
  const standinData = path.join(root, 'standin');
  const standin = spawn(
    'node',
    [path.join(repoRoot, 'standin/server.mjs'), '--port', String(apiPort), '--data', standinData, '--scenarios', scenarioDir],
    { env: { ...process.env, ZANDREL_DEMO_PASSWORD: password, ZANDREL_DEMO_EMAIL: EMAIL }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  standin.stdout.on('data', (d) => (log += d));
  standin.stderr.on('data', (d) => (log += d));
  let xvfb;
  let driver;
  let session;
  const stop = async () => {
    if (session) await session.close();
    if (driver) await driver.stop();
    if (xvfb) await xvfb.stop();
    if (standin.exitCode === null) {
      const gone = new Promise((resolve) => standin.once('exit', resolve));
      standin.kill('SIGTERM');
      await gone;
    }
    removeTree(root);
  };
  try {
    await waitFor('the stand-in', () => existsSync(path.join(standinData, 'ca.pem')) && /listening|https:\/\//i.test(log), 30000);
    xvfb = await startXvfb();
    const started = await startProgramDriver({ display: xvfb.display, home, caFile: path.join(standinData, 'ca.pem') });
    driver = started.driver;
    session = await driver.newSession(programPath);
    const p = page(session);
    await p.waitText('.auth-card h1, .auth-card h2', /Welcome to Zandrel/, 30000);
    await p.type('input[type=email]', EMAIL);
    await p.type('input[type=password]', password);
    await p.clickText('button', 'Sign in');
    await p.click('.recent-row');
    await p.waitText('.project-title', /project/);
    const env = started.env;
    return {
      session,
      page: p,
      env,
      project,
      async windowId() {
        const { stdout } = await run('xdotool', ['search', '--name', 'ZANDREL · Zandrel AI'], { env });
        return stdout.trim().split('\n')[0];
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\nstand-in: ${log.slice(-2000)}`);
  }
}
