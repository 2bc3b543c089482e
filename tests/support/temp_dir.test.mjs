// The tests' temporary folders (tempDir in tests/lib/env.mjs) are gone when the test process ends,
// however it ends: passing, failing, exiting early, stopped by a signal, or with a folder inside
// that a test made unreadable.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { repoRoot, tempDir } from '../lib/env.mjs';

const envModule = pathToFileURL(path.join(repoRoot, 'tests/lib/env.mjs')).href;

// Runs `body` in a node process that made two folders with tempDir (one of them through
// privateEnv), printed their paths and then went on; answers the paths and how it ended. As root,
// the process runs as the user nobody, so that folders it takes away from itself stay closed to it.
function runChild(body, { signal } = {}) {
  const base = tempDir('zandrel-temp-check-');
  chmodSync(base, 0o1777);
  const asUser = process.getuid() === 0 ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] : [];
  const script = `
    import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
    import { privateEnv, tempDir } from ${JSON.stringify(envModule)};
    const made = [tempDir('zandrel-check-'), privateEnv().HOME];
    mkdirSync(made[0] + '/locked/deeper', { recursive: true });
    writeFileSync(made[0] + '/locked/deeper/file', 'x');
    console.log(JSON.stringify({ made, uid: process.getuid() }));
    ${body}
  `;
  const argv = [...asUser, process.execPath, '--input-type=module', '-e', script];
  const proc = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, TMPDIR: base },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    if (signal && out.includes('\n')) proc.kill(signal);
  });
  proc.stderr.on('data', () => {});
  return new Promise((resolve) => proc.on('exit', (code, sig) => resolve({ base, ...JSON.parse(out.split('\n')[0]), code, sig })));
}

const endings = [
  { name: 'a normal end', body: '' },
  { name: 'a thrown error', body: "throw new Error('test failed');" },
  { name: 'a failed assertion in a promise', body: "await Promise.reject(new Error('assertion'));" },
  { name: 'process.exit', body: 'process.exit(3);' },
  { name: 'folders taken away from their owner', body: "chmodSync(made[0] + '/locked/deeper', 0); chmodSync(made[0] + '/locked', 0);" },
  { name: 'SIGTERM', body: 'setInterval(() => {}, 1000);', signal: 'SIGTERM' },
  { name: 'SIGINT', body: 'setInterval(() => {}, 1000);', signal: 'SIGINT' },
  { name: 'SIGHUP', body: 'setInterval(() => {}, 1000);', signal: 'SIGHUP' },
];

for (const { name, body, signal } of endings) {
  test(`temporary folders are removed after ${name}`, { timeout: 30000 }, async () => {
    const { base, made, uid, code } = await runChild(body, { signal });
    assert.equal(made.length, 2);
    if (process.getuid() === 0) assert.equal(uid, 65534);
    for (const dir of made) {
      assert.equal(path.dirname(dir), base);
      assert.ok(!existsSync(dir), `${dir} is left (exit ${code})`);
    }
    assert.deepEqual(readdirSync(base), []);
  });
}
