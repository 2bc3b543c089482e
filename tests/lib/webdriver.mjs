// Drives the real program through WebKitWebDriver with plain W3C requests.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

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

// Starts the driver, which starts the program with `args` under `env` (DISPLAY included).
export async function startSession({ binary, args = [], env }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      await request(base, 'GET', '/status', undefined, 1000);
      break;
    } catch {
      await sleep(50);
    }
  }
  const created = await request(
    base,
    'POST',
    '/session',
    {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
      },
    },
    30000,
  );
  const id = created.sessionId;
  const session = {
    driverLog: () => driverLog,
    async execute(script, scriptArgs = []) {
      return request(base, 'POST', `/session/${id}/execute/async`, { script, args: scriptArgs });
    },
    async executeSync(script, scriptArgs = []) {
      return request(base, 'POST', `/session/${id}/execute/sync`, { script, args: scriptArgs });
    },
    async url() {
      return request(base, 'GET', `/session/${id}/url`);
    },
    async navigate(url) {
      return request(base, 'POST', `/session/${id}/url`, { url });
    },
    async screenshot() {
      return Buffer.from(await request(base, 'GET', `/session/${id}/screenshot`), 'base64');
    },
    async close() {
      try {
        await request(base, 'DELETE', `/session/${id}`, undefined, 10000);
      } catch {}
      driver.kill('SIGTERM');
      await new Promise((r) => driver.once('exit', r));
    },
  };
  return session;
}
