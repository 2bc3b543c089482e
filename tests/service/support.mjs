// Helpers for the service tests: the stand-in in this process, and the headless driver inside a
// private keyring pointed at a chosen origin and trusting a chosen CA.
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { startDriver } from '../lib/driver.mjs';
import { privateEnv, removeTree, repoRoot, tempDir } from '../lib/env.mjs';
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

// The driver in a private keyring. Answers the driver client (tests/lib/driver.mjs) with `home`,
// the private HOME of the run, and `remove()`, which ends the run if it still goes and removes
// both of its folders.
export async function keyringDriver({ origin, caFile, env = {} }) {
  // The keyring's HOME is ours, so that it outlives the run for the checks made after it.
  const home = tempDir('zandrel-keyring-home-');
  const baseEnv = privateEnv({ ...(caFile ? { SSL_CERT_FILE: caFile } : {}), ZANDREL_TEST_HOME: home, ...env });
  const driver = await startDriver({ env: baseEnv, prefix: [keyringScript], args: ['--api-base', origin] });
  return {
    ...driver,
    home,
    async remove() {
      await driver.close();
      rmSync(home, { recursive: true, force: true });
      rmSync(baseEnv.HOME, { recursive: true, force: true });
    },
  };
}

export const userMessage = (text, root = '/projects/demo') => ({
  role: 'user',
  content: `${text}\n\nOPEN PROJECT: ${root}\nINDEX: 3 files; configs: none.\nPROJECT INSTRUCTIONS:\nNo ZANDREL.md file is present.`,
});
