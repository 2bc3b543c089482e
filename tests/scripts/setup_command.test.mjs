// The set-up (scripts/setup.sh) decides what to install without touching the machine: it runs on
// a copy of the script, beside stand-in dpkg-query, apt-get, npm, sudo and id programs that are
// the only commands on PATH besides a few plain tools. They answer from the case's table and write
// down how they were called.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { repoRoot, tempDir } from '../lib/env.mjs';

const setupScript = path.join(repoRoot, 'scripts/setup.sh');
// The packages that building and running need, and those only the tests need besides.
const listed = (name) => {
  const text = readFileSync(setupScript, 'utf8');
  const block = new RegExp(`${name}\\+?=\\(([^)]*)\\)`).exec(text)[1];
  return block.split(/\s+/).filter(Boolean);
};
const runPackages = listed('packages');
const testPackages = listed('packages\\+');
const allPackages = [...runPackages, ...testPackages];

// A tree with the script, two package folders with lock files, and a bin folder holding the
// stand-ins. `installed`: the Debian packages dpkg-query reports as installed; `uid`: what id -u
// says; `sudo`: whether a sudo is on PATH; `fail`: which tool fails ('apt-get update',
// 'apt-get install', 'npm ci in ui'); `modules`: the package folders already installed.
function fakeMachine({ installed, uid = 0, sudo = true, fail = '', modules = [] }) {
  const root = tempDir('zandrel-setup-');
  mkdirSync(path.join(root, 'scripts'));
  copyFileSync(setupScript, path.join(root, 'scripts/setup.sh'));
  const bin = path.join(root, 'bin');
  mkdirSync(bin);
  const log = path.join(root, 'calls.log');
  writeFileSync(log, '');
  const old = new Date(Date.now() - 3600_000);
  for (const dir of ['ui', 'standin']) {
    mkdirSync(path.join(root, dir));
    writeFileSync(path.join(root, dir, 'package-lock.json'), '{}\n');
    utimesSync(path.join(root, dir, 'package-lock.json'), old, old);
    if (modules.includes(dir)) {
      mkdirSync(path.join(root, dir, 'node_modules'));
      writeFileSync(path.join(root, dir, 'node_modules/.package-lock.json'), '{}\n');
    }
  }
  // The plain tools the script and the stand-ins use, and nothing else of the machine.
  for (const tool of ['dirname', 'sed', 'grep', 'cat', 'mkdir', 'touch', 'pwd']) {
    const found = ['/usr/bin', '/bin'].map((d) => path.join(d, tool)).find((p) => existsSync(p));
    symlinkSync(found, path.join(bin, tool));
  }
  const write = (name, body) => {
    writeFileSync(path.join(bin, name), `#!/bin/bash\necho "${name} $*" >> '${log}'\n${body}\n`);
    chmodSync(path.join(bin, name), 0o755);
  };
  // dpkg-query -W -f='${Package} ${Status}\n' NAME...: a line for each known package; exit 1 when
  // any is missing, as the real one does. A package removed with its files left says "deinstall".
  write('dpkg-query', `status=0
for p in "\${@:3}"; do
  case " ${installed.join(' ')} " in
    *" $p "*) echo "$p install ok installed" ;;
    *" $p:removed "*) echo "$p deinstall ok config-files"; status=1 ;;
    *) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
  esac
done
exit $status`);
  write('apt-get', `case "$1" in
  update) [ '${fail}' = 'apt-get update' ] && { echo "E: The repository is not signed." >&2; exit 100; } ;;
  install) [ '${fail}' = 'apt-get install' ] && { echo "E: Unable to locate package \${!#}" >&2; exit 100; } ;;
esac
exit 0`);
  write('npm', `dir="$(pwd)"; case "$dir" in */ui) name=ui ;; *) name=standin ;; esac
echo "npm-cwd $name" >> '${log}'
[ '${fail}' = "npm ci in $name" ] && { echo "npm ERR! network request failed" >&2; exit 1; }
mkdir -p node_modules && touch node_modules/.package-lock.json`);
  write('id', `[ "$1" = -u ] && echo ${uid}`);
  if (sudo) write('sudo', 'exec "$@"');
  return { root, bin, log };
}

function runSetup(machine, args = []) {
  const proc = spawn('/bin/bash', [path.join(machine.root, 'scripts/setup.sh'), ...args], {
    env: { PATH: machine.bin, HOME: machine.root, LANG: 'C.UTF-8' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  proc.stdout.on('data', (d) => (stdout += d));
  proc.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve) =>
    proc.on('exit', (code) => {
      const calls = readFileSync(machine.log, 'utf8').split('\n').filter((l) => l && !l.startsWith('dpkg-query') && !l.startsWith('id '));
      resolve({ code, stdout, stderr, calls });
    }),
  );
}

const except = (list, ...gone) => list.filter((p) => !gone.includes(p));
const apt = (...missing) => ['apt-get update -qq', `apt-get install -y -qq --no-install-recommends ${missing.join(' ')}`];
const viaSudo = (calls) => calls.flatMap((c) => [`sudo ${c}`, c]);
const npmCi = (dir) => ['npm ci --no-audit --no-fund --update-notifier=false', `npm-cwd ${dir}`];

const cases = [
  {
    name: 'everything installed: nothing to do, nothing printed',
    machine: { installed: allPackages, modules: ['ui', 'standin'] },
    code: 0, calls: [], stdout: '', stderr: '',
  },
  {
    name: 'some Debian packages and both npm folders missing: both installed, in order, and said',
    machine: { installed: except(allPackages, 'libre2-dev', 'ripgrep', 'nlohmann-json3-dev') },
    code: 0,
    calls: [...apt('libre2-dev', 'nlohmann-json3-dev', 'ripgrep'), ...npmCi('ui'), ...npmCi('standin')],
    stdout: "== installing Debian packages: libre2-dev nlohmann-json3-dev ripgrep\n" +
      "== installing the front end's npm packages (npm ci in ui/)\n== installing the stand-in's npm packages (npm ci in standin/)\n",
    stderr: '',
  },
  {
    name: 'nothing installed at all: every package of the list',
    machine: { installed: [] },
    code: 0,
    calls: [...apt(...allPackages), ...npmCi('ui'), ...npmCi('standin')],
  },
  {
    name: 'a package removed with its files left counts as missing',
    machine: { installed: [...except(allPackages, 'ripgrep'), 'ripgrep:removed'], modules: ['ui', 'standin'] },
    code: 0, calls: apt('ripgrep'),
  },
  {
    name: '--run: a package only the tests need is not installed',
    args: ['--run'],
    machine: { installed: except(allPackages, 'xvfb', 'chromium', 'cmake'), modules: ['ui', 'standin'] },
    code: 0, calls: apt('cmake'),
  },
  {
    name: '--run with only test packages missing: nothing to do',
    args: ['--run'],
    machine: { installed: except(allPackages, 'xvfb', 'libgmock-dev'), modules: ['ui', 'standin'] },
    code: 0, calls: [], stdout: '',
  },
  {
    name: 'not root, with sudo: apt-get through sudo',
    machine: { installed: except(allPackages, 'ripgrep'), uid: 1000, modules: ['ui', 'standin'] },
    code: 0, calls: viaSudo(apt('ripgrep')),
  },
  {
    name: 'not root, without sudo: the packages and the command to run as root',
    machine: { installed: except(allPackages, 'ripgrep', 'libgmock-dev'), uid: 1000, sudo: false },
    code: 1, calls: [],
    stderr: 'setup: these Debian packages are missing: libgmock-dev ripgrep\n' +
      'hint: sudo is not installed; as root run: apt-get install --no-install-recommends libgmock-dev ripgrep\n',
  },
  {
    name: 'apt-get update fails: its message, a hint, and nothing further',
    machine: { installed: except(allPackages, 'ripgrep'), fail: 'apt-get update' },
    code: 1, calls: ['apt-get update -qq'],
    stderr: 'E: The repository is not signed.\nsetup: apt-get update failed (its messages are above).\n' +
      'hint: check the network and /etc/apt/sources.list, then run this command again\n',
  },
  {
    name: 'apt-get install fails: its message, a hint naming the packages, and no npm ci',
    machine: { installed: except(allPackages, 'ripgrep'), fail: 'apt-get install' },
    code: 1, calls: apt('ripgrep'),
    stderr: 'E: Unable to locate package ripgrep\nsetup: apt-get install failed (its messages are above).\n' +
      'hint: install them by hand (apt-get install --no-install-recommends ripgrep) and run this command again\n',
  },
  {
    name: 'npm ci fails: its message, a hint, and the other folder is not tried',
    machine: { installed: allPackages, fail: 'npm ci in ui' },
    code: 1, calls: npmCi('ui'),
    stderr: 'npm ERR! network request failed\nsetup: npm ci in ui/ failed (its messages are above).\n' +
      'hint: check the network and the npm registry, delete ui/node_modules and run this command again\n',
  },
];

for (const { name, machine: spec, args = [], code, calls, stdout, stderr } of cases) {
  test(`set-up: ${name}`, async () => {
    const machine = fakeMachine(spec);
    const result = await runSetup(machine, args);
    const all = `stdout:\n${result.stdout}\nstderr:\n${result.stderr}`;
    assert.equal(result.code, code, all);
    assert.deepEqual(result.calls, calls, all);
    if (stdout !== undefined) assert.equal(result.stdout, stdout);
    if (stderr !== undefined) assert.equal(result.stderr, stderr);
    if (code === 0 && calls.some((c) => c.startsWith('apt-get install'))) {
      assert.match(result.stdout, /^== installing Debian packages: /m);
    }
  });
}

test('set-up: a lock file newer than what is installed runs npm ci again, only there', async () => {
  const machine = fakeMachine({ installed: allPackages, modules: ['ui', 'standin'] });
  const old = new Date(Date.now() - 7200_000);
  utimesSync(path.join(machine.root, 'ui/node_modules/.package-lock.json'), old, old);
  const result = await runSetup(machine);
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual(result.calls, npmCi('ui'));
});

test('set-up: the package lists are what the decisions above were made on', () => {
  for (const p of ['libre2-dev', 'nlohmann-json3-dev', 'cmake']) assert.ok(runPackages.includes(p), p);
  for (const p of ['ripgrep', 'libgmock-dev', 'xvfb', 'chromium']) assert.ok(testPackages.includes(p), p);
});
