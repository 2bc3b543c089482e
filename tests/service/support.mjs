// Helpers for the service tests: the stand-in in this process, and the headless driver inside a
// private keyring pointed at a chosen origin and trusting a chosen CA.
import { spawn } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { driverPath, privateEnv, removeTree, repoRoot, tempDir } from '../lib/env.mjs';
import { startStandin } from '../../standin/server.mjs';

export const keyringScript = path.join(repoRoot, 'scripts/with-test-keyring.sh');

// `options` go to startStandin (a `models` list is written into its settings before it starts).
export async function standin(extraEnv = {}, { models, ...options } = {}) {
  const data = tempDir('zandrel-standin-');
  if (models) writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ models }));
  const saved = { ...process.env };
  Object.assign(process.env, { ZANDREL_DEMO_EMAIL: 'demo@zandrel.test', ZANDREL_DEMO_PASSWORD: 'correct horse', ...extraEnv });
  try {
    return await startStandin({ port: 0, host: '127.0.0.1', data, ...options });
  } catch (err) {
    rmSync(data, { recursive: true, force: true });
    throw err;
  } finally {
    for (const key of Object.keys(process.env)) if (!(key in saved)) delete process.env[key];
    Object.assign(process.env, saved);
  }
}

// Stops a stand-in that standin() started: its connections closed, its data folder removed.
export function stopStandin(service) {
  if (!service) return;
  service.server.closeAllConnections();
  service.server.close();
  removeTree(service.dataDir);
}

// The driver in a private keyring. Answers {call, home, output, close}: `home` is the private HOME
// of the run, `output()` everything the driver wrote on stdout and stderr.
export async function keyringDriver({ origin, caFile, env = {} }) {
  // The keyring's HOME is ours, so that it outlives the run for the checks made after it.
  const keyringHome = tempDir('zandrel-keyring-home-');
  const baseEnv = privateEnv({ ...(caFile ? { SSL_CERT_FILE: caFile } : {}), ZANDREL_TEST_HOME: keyringHome, ...env });
  const proc = spawn(keyringScript, ['sh', '-c', 'echo "HOME=$HOME" >&2; exec "$0" "$@"', driverPath, '--api-base', origin],
    { env: baseEnv, stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let home;
  const homeKnown = new Promise((resolve) => {
    proc.stderr.on('data', (chunk) => {
      output += chunk;
      const m = /HOME=(.*)\n/.exec(output);
      if (m && !home) resolve((home = m[1]));
    });
  });
  const waiting = new Map();
  const channels = new Map();
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    output += line + '\n';
    const message = JSON.parse(line);
    if ('channel' in message) {
      if (!channels.has(message.id)) channels.set(message.id, []);
      channels.get(message.id).push(message.message);
      return;
    }
    const resolve = waiting.get(message.id);
    waiting.delete(message.id);
    resolve?.({ ...message, channel: channels.get(message.id) ?? [] });
  });
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  let nextId = 1;
  await homeKnown;
  return {
    home,
    output: () => output,
    call(cmd, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, ({ id: _, ...rest }) => resolve(rest));
        proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    async close() {
      proc.stdin.end();
      return exited;
    },
    // Ends the run if it still goes and removes both of its folders.
    async remove() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.stdin.end();
        await exited;
      }
      rmSync(keyringHome, { recursive: true, force: true });
      rmSync(baseEnv.HOME, { recursive: true, force: true });
    },
  };
}

export const userMessage = (text, root = '/projects/demo') => ({
  role: 'user',
  content: `${text}\n\nOPEN PROJECT: ${root}\nINDEX: 3 files; configs: none.\nPROJECT INSTRUCTIONS:\nNo ZANDREL.md file is present.`,
});
