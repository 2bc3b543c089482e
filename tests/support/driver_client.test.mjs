// The tests' client of the headless driver (tests/lib/driver.mjs) settles every call: a driver
// that ends while calls wait rejects each of them with its exit code and its standard error,
// instead of leaving the test run waiting for ever.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { DriverEnded, startDriver } from '../lib/driver.mjs';
import { deadline } from '../lib/env.mjs';

// Stand-ins in the driver's place, run by sh: each reads request lines and ends its own way.
// `answered` calls (the first ones) get their answer, the others are waiting when it ends.
const cases = [
  { name: 'exits while a call waits', script: 'read line; echo "driver fell over" >&2; exit 3',
    calls: 1, answered: 0, exitCode: 3, stderr: 'driver fell over\n' },
  { name: 'answers one call, then exits with two waiting',
    script: `read line; echo '{"id":1,"ok":null}'; read line; echo "out of memory" >&2; exit 5`,
    calls: 3, answered: 1, exitCode: 5, stderr: 'out of memory\n' },
  { name: 'answers its last call just before it exits', script: `read line; echo '{"id":1,"ok":7}'; exit 0`,
    calls: 1, answered: 1, exitCode: 0, stderr: '' },
  { name: 'ends by a signal', script: 'read line; echo "stopping" >&2; kill -KILL $$',
    calls: 2, answered: 0, exitCode: 'SIGKILL', stderr: 'stopping\n' },
  { name: 'cannot be started', executable: '/nonexistent/zandrel_driver',
    calls: 1, answered: 0, exitCode: 'ENOENT', stderr: /ENOENT/ },
];

for (const { name, script, executable = 'sh', calls, answered, exitCode, stderr } of cases) {
  test(`a driver that ${name}: every call is settled`, { timeout: deadline(60000) }, async () => {
    const driver = await startDriver({ executable, args: script ? ['-c', script] : [] });
    const commands = Array.from({ length: calls }, (_, i) => `command_${i + 1}`);
    const results = await Promise.allSettled(commands.map((cmd) => driver.call(cmd)));
    const isEnded = (error, cmd) => {
      assert.ok(error instanceof DriverEnded, String(error));
      assert.equal(error.exitCode, exitCode);
      if (stderr instanceof RegExp) assert.match(error.stderr, stderr);
      else assert.equal(error.stderr, stderr);
      assert.ok(error.message.includes(`before answering ${cmd}`), error.message);
      return true;
    };
    results.forEach((result, i) => {
      if (i < answered) assert.equal(result.status, 'fulfilled', `${commands[i]}: ${result.reason}`);
      else assert.ok(result.status === 'rejected' && isEnded(result.reason, commands[i]), commands[i]);
    });
    // A call made after the end is refused at once, and closing answers how it ended.
    await assert.rejects(driver.call('late_command'), (error) => isEnded(error, 'late_command'));
    assert.equal(await driver.close(), exitCode);
  });
}

test('the real driver killed during a call: the call is rejected with the signal', { timeout: deadline(60000) }, async () => {
  // A service that takes the sign-in request and never answers it.
  let arrived;
  const requested = new Promise((resolve) => (arrived = resolve));
  const server = http.createServer(() => arrived());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const driver = await startDriver({ args: ['--api-base', `http://127.0.0.1:${server.address().port}`] });
    const pending = driver.call('auth_login', { email: 'a@x', password: 'p', remember: false });
    await requested;
    process.kill(driver.pid, 'SIGKILL');
    await assert.rejects(pending, (error) => {
      assert.ok(error instanceof DriverEnded, String(error));
      assert.equal(error.exitCode, 'SIGKILL');
      assert.match(error.message, /^the driver ended by SIGKILL before answering auth_login/);
      return true;
    });
  } finally {
    server.closeAllConnections();
    server.close();
  }
});
