// The run command's Secret Service (scripts/with-run-keyring.sh) on machines without a desktop
// keyring: no session bus at all, a disabled one, or a bus without org.freedesktop.secrets. The
// headless driver signs in with "Keep me signed in" through it, and a second run with a fresh HOME
// finds the session again in the keyring kept in the chosen folder. Where the session bus has a
// Secret Service, running or started by D-Bus on demand, that one is used and no keyring folder
// is made.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startDriver } from '../lib/driver.mjs';
import { privateEnv, removeTree, repoRoot, tempDir } from '../lib/env.mjs';
import { keyringScript, standin, stopStandin } from './support.mjs';

const runKeyring = path.join(repoRoot, 'scripts/with-run-keyring.sh');
const PRIVATE_LINE = /^No Secret Service on the session bus: using a private one for this run, its keyring kept in (.*)$/m;
const user = { email: 'demo@zandrel.test', name: 'Demo User', role: 'developer' };

let service;
before(async () => {
  service = await standin();
});
after(() => stopStandin(service));

// The driver run by the run command's keyring script under `prefix`, keeping its keyring in
// `keyringDir`, with DBUS_SESSION_BUS_ADDRESS as `bus` (undefined: not set at all).
async function startRun(prefix, keyringDir, bus, extraEnv = {}) {
  const env = privateEnv({ SSL_CERT_FILE: service.caFile, ...extraEnv });
  if (bus === undefined) delete env.DBUS_SESSION_BUS_ADDRESS;
  else env.DBUS_SESSION_BUS_ADDRESS = bus;
  const driver = await startDriver({ env, prefix: [...prefix, 'bash', runKeyring, keyringDir], args: ['--api-base', service.origin] });
  return {
    ...driver,
    async close() {
      const code = await driver.close();
      removeTree(env.HOME);
      return code;
    },
  };
}

// A command prefix that runs the rest on a session bus of its own, which starts the services of
// `services` ({NAME: executable text}) when first asked for, and only those (not the machine's).
function busWith(services = {}) {
  const dir = tempDir('zandrel-bus-');
  const serviceDir = path.join(dir, 'services');
  mkdirSync(serviceDir);
  for (const [name, text] of Object.entries(services)) {
    const exec = path.join(dir, `${name}.sh`);
    writeFileSync(exec, text);
    chmodSync(exec, 0o755);
    writeFileSync(path.join(serviceDir, `${name}.service`), `[D-BUS Service]\nName=${name}\nExec=${exec}\n`);
  }
  const config = path.join(dir, 'session.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${dir}</listen>
  <servicedir>${serviceDir}</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  return { dir, prefix: ['dbus-run-session', `--config-file=${config}`, '--'] };
}

const withoutSecretService = [
  { name: 'no session bus at all', prefix: [], bus: undefined },
  { name: 'a disabled session bus', prefix: [], bus: 'disabled:' },
  { name: 'a session bus without a Secret Service', prefix: busWith().prefix, bus: undefined },
  { name: 'a session bus that starts other services only', prefix: busWith({ 'org.example.Other': '#!/bin/sh\nexit 1\n' }).prefix, bus: undefined },
];

for (const { name, prefix, bus } of withoutSecretService) {
  test(`${name}: a private keyring keeps the session across runs`, { timeout: 60000 }, async () => {
    const keyringDir = path.join(tempDir('zandrel-run-keyring-'), 'keyring');
    const first = await startRun(prefix, keyringDir, bus);
    try {
      assert.deepEqual(await first.call('auth_restore'), { err: 'Unauthorized', channel: [] });
      assert.deepEqual(await first.call('auth_login', { email: user.email, password: 'correct horse', remember: true }), { ok: user, channel: [] });
      assert.deepEqual(await first.call('auth_restore'), { ok: user, channel: [] });
    } finally {
      assert.equal(await first.close(), 0, first.stderr());
    }
    // One line says so, naming the folder; the keyring file and its password are the owner's only.
    const lines = first.stderr().split('\n').filter((l) => PRIVATE_LINE.test(l));
    assert.equal(lines.length, 1, first.stderr());
    assert.equal(PRIVATE_LINE.exec(lines[0])[1], keyringDir);
    assert.ok(existsSync(path.join(keyringDir, 'keyrings/login.keyring')));
    for (const p of [keyringDir, path.join(keyringDir, 'password')]) assert.equal(statSync(p).mode & 0o077, 0, p);
    const password = readFileSync(path.join(keyringDir, 'password'), 'utf8');
    assert.ok(!readFileSync(path.join(keyringDir, 'keyrings/login.keyring'), 'latin1').includes(password.trim()));

    // A new run, a new HOME: "Keep me signed in" holds; signing out ends it for the next run too.
    const second = await startRun(prefix, keyringDir, bus);
    try {
      assert.deepEqual(await second.call('auth_restore'), { ok: user, channel: [] });
      assert.deepEqual(await second.call('auth_logout'), { ok: null, channel: [] });
    } finally {
      assert.equal(await second.close(), 0, second.stderr());
    }
    const third = await startRun(prefix, keyringDir, bus);
    try {
      assert.deepEqual(await third.call('auth_restore'), { err: 'Unauthorized', channel: [] });
    } finally {
      assert.equal(await third.close(), 0, third.stderr());
    }
  });
}

test('a keyring that cannot be unlocked: a clear message, not a hang', { timeout: 60000 }, async () => {
  const keyringDir = path.join(tempDir('zandrel-run-keyring-'), 'keyring');
  const first = await startRun([], keyringDir, undefined);
  assert.deepEqual(await first.call('auth_restore'), { err: 'Unauthorized', channel: [] });
  assert.equal(await first.close(), 0, first.stderr());
  // The password beside the keyring no longer opens it.
  writeFileSync(path.join(keyringDir, 'password'), 'another password\n');
  const second = await startRun([], keyringDir, undefined, { ZANDREL_KEYRING_WAIT: '2' });
  await assert.rejects(second.call('auth_restore'), (ended) => {
    assert.equal(ended.exitCode, 91, ended.message);
    assert.match(ended.stderr, /the private keyring in .* could not be unlocked within 2 s; removing that folder starts a new one/);
    return true;
  });
  await second.close();
});

// The per-user socket: the bus's address is not in the environment, only XDG_RUNTIME_DIR/bus.
const onlyRuntimeSocket = ['sh', '-c',
  'p="${DBUS_SESSION_BUS_ADDRESS#unix:path=}"; ln -s "${p%%,*}" "$XDG_RUNTIME_DIR/bus" && unset DBUS_SESSION_BUS_ADDRESS && exec "$@"', 'sh'];
// A Secret Service that D-Bus starts when first asked for: a gnome-keyring of its own, which
// notes that it was started.
const onDemand = busWith({
  'org.freedesktop.secrets': `#!/bin/sh
touch "${'$'}XDG_DATA_HOME/started-on-demand"
printf %s on-demand-keyring | exec gnome-keyring-daemon --unlock --foreground --components=secrets
`,
});
const withSecretService = [
  { name: 'a session bus with a Secret Service', prefix: [keyringScript] },
  { name: 'a Secret Service on the bus of XDG_RUNTIME_DIR/bus', prefix: [keyringScript, ...onlyRuntimeSocket] },
  { name: 'a session bus that starts its Secret Service on demand', prefix: onDemand.prefix, onDemand: true },
  { name: 'a Secret Service started on demand on the bus of XDG_RUNTIME_DIR/bus', prefix: [...onDemand.prefix, ...onlyRuntimeSocket], onDemand: true },
];

for (const { name, prefix, onDemand: started } of withSecretService) {
  test(`${name}: that one is used, no private keyring`, { timeout: 60000 }, async () => {
    const keyringDir = path.join(tempDir('zandrel-run-keyring-'), 'keyring');
    const run = await startRun(prefix, keyringDir, undefined);
    try {
      assert.deepEqual(await run.call('auth_login', { email: user.email, password: 'correct horse', remember: true }), { ok: user, channel: [] });
      assert.deepEqual(await run.call('auth_restore'), { ok: user, channel: [] });
      // The bus started its own Secret Service, which now holds the session.
      const dataHome = run.env.XDG_DATA_HOME;
      assert.equal(existsSync(path.join(dataHome, 'started-on-demand')), !!started);
      if (started) assert.ok(existsSync(path.join(dataHome, 'keyrings/login.keyring')));
    } finally {
      assert.equal(await run.close(), 0, run.stderr());
    }
    assert.doesNotMatch(run.stderr(), PRIVATE_LINE);
    assert.ok(!existsSync(keyringDir));
  });
}
