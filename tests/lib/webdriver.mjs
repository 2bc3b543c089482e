// Drives the real program through WebKitWebDriver with plain W3C requests.
import { spawn } from 'node:child_process';
import path from 'node:path';

import { deadline, onFreePort, portTaken, repoRoot } from './env.mjs';
import { waitFor } from './page.mjs';

async function request(base, method, path, body, timeoutMs = 20000) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}

// Starts WebKitWebDriver (through `wrapper`, a command prefix such as a private keyring, when
// given); sessions start the program with the driver's environment.
export async function startDriver({ env, wrapper = [] }) {
  // The driver binds the port itself: one that another process took first makes it exit, and
  // another port is tried.
  const started = await onFreePort(async (port) => {
    const argv = [...wrapper, 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'];
    // Its own process group, so that stopping it also stops what the wrapper started.
    const driver = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let log = '';
    driver.stdout.on('data', (d) => (log += d));
    driver.stderr.on('data', (d) => (log += d));
    const exited = new Promise((resolve) => driver.once('exit', () => resolve(null)));
    const base = `http://127.0.0.1:${port}`;
    const answering = waitFor('WebKitWebDriver to answer', async () => {
      if (driver.exitCode !== null || driver.signalCode !== null) return 'exited';
      try {
        await request(base, 'GET', '/status', undefined, deadline(5000));
        return 'answering';
      } catch {
        return null;
      }
    }, 60000);
    let state;
    try {
      state = await Promise.race([answering, exited.then(() => 'exited')]);
    } catch (error) {
      try {
        process.kill(-driver.pid, 'SIGTERM');
      } catch {}
      throw new Error(`${error.message}: ${log}`);
    }
    if (state === 'exited') {
      if (/Unable to listen for HTTP server|address already in use/i.test(log)) return portTaken;
      throw new Error(`WebKitWebDriver ended before it answered: ${log}`);
    }
    return { driver, base, log: () => log };
  });
  const { driver, base, log } = started;
  return {
    base,
    log: () => log,
    newSession: (binary, args = []) => openSession(base, binary, args),
    async stop() {
      const exited = new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
      try {
        process.kill(-driver.pid, 'SIGTERM');
      } catch {}
      await exited;
      driver.stdout.destroy();
      driver.stderr.destroy();
    },
  };
}

async function openSession(base, binary, args) {
  const created = await request(
    base,
    'POST',
    '/session',
    { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } } },
    30000,
  );
  const id = created.sessionId;
  const call = (method, path, body, timeout) => request(base, method, `/session/${id}${path}`, body, timeout);
  const elementKey = 'element-6066-11e4-a52f-4a20e7b67a6b';
  return {
    execute: (script, scriptArgs = []) => call('POST', '/execute/async', { script, args: scriptArgs }),
    executeSync: (script, scriptArgs = []) => call('POST', '/execute/sync', { script, args: scriptArgs }),
    url: () => call('GET', '/url'),
    // Scripts run in the frame of this index of the current document, or in the top one (null).
    frame: (index) => call('POST', '/frame', { id: index }),
    async find(css) {
      const found = await call('POST', '/element', { using: 'css selector', value: css });
      return found[elementKey] ?? Object.values(found)[0];
    },
    click: (element) => call('POST', `/element/${element}/click`, {}),
    type: (element, text) => call('POST', `/element/${element}/value`, { text }),
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    async close() {
      try {
        await call('DELETE', '', undefined, 10000);
      } catch {}
    },
  };
}

// Starts the driver and one session of the program with `args` under `env` (DISPLAY included).
export async function startSession({ binary, args = [], env }) {
  const driver = await startDriver({ env });
  let session;
  try {
    session = await driver.newSession(binary, args);
  } catch (error) {
    await driver.stop();
    throw error;
  }
  return {
    ...session,
    driverLog: driver.log,
    async close() {
      await session.close();
      await driver.stop();
    },
  };
}

// WebKitWebDriver for the real program inside a private Secret Service: the program shows on the X
// display `display`, keeps its files below `home` and trusts the CA in `caFile`; `extra` adds
// variables (a proxy, say). Answers the driver and the environment it runs in.
export async function startProgramDriver({ display, home, caFile, extra = {} }) {
  const env = {
    ...extra,
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    ZANDREL_TEST_HOME: home,
    SSL_CERT_FILE: caFile,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  };
  const driver = await startDriver({ env, wrapper: [path.join(repoRoot, 'scripts/with-test-keyring.sh')] });
  return { driver, env };
}
