// Paths, the origin compiled into the program under test, free loopback ports, temporary folders
// that never outlive the test process, and a private environment for running the real program in
// tests.
import { chmodSync, lstatSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.ZANDREL_BUILD_DIR ?? path.join(repoRoot, 'build/native');
export const programPath = path.join(buildDir, 'ZANDREL');
export const driverPath = path.join(buildDir, 'tools/driver/zandrel_driver');

// The service origin the program under test was built for (API_BASE_URL in the build's CMake
// cache). The test build has its own, so that the tests never meet a program started by run.sh.
export const apiBaseUrl = (() => {
  try {
    const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    return /^API_BASE_URL:STRING=(.*)$/m.exec(cache)?.[1] || 'https://127.0.0.1:8797';
  } catch {
    return 'https://127.0.0.1:8797';
  }
})();
export const apiPort = Number(new URL(apiBaseUrl).port || 443);

// Deadlines of the tests' waits: generous, since a wait ends as soon as its event comes, and
// longer still on a slow or loaded machine (ZANDREL_TEST_TIME_SCALE multiplies them).
export const timeScale = Math.max(1, Number(process.env.ZANDREL_TEST_TIME_SCALE) || 1);
export const deadline = (ms) => Math.round(ms * timeScale);

// A loopback port that nothing listens on at the moment of the call: for an address where no
// one answers. A port for a listener of our own is bound by that listener (port 0), or taken
// through onFreePort.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// For a listener that only takes a port number: answers `attempt(port)` on a port that was free
// a moment ago. Another process may bind that port first; `attempt` then answers `portTaken`,
// and another port is tried.
export const portTaken = Symbol('port taken');
export async function onFreePort(attempt, tries = 10) {
  for (let i = 1; ; i++) {
    const result = await attempt(await freePort());
    if (result !== portTaken) return result;
    if (i === tries) throw new Error(`no free loopback port after ${tries} tries`);
  }
}

// Removes a folder with everything in it, giving back the permissions a test took away.
export function removeTree(dir) {
  try {
    rmSync(dir, { recursive: true, force: true });
    return;
  } catch {
    // a folder without write or search permission: restore them and try again
  }
  const restore = (p) => {
    const info = lstatSync(p, { throwIfNoEntry: false });
    if (!info?.isDirectory()) return;
    chmodSync(p, 0o700);
    for (const name of readdirSync(p)) restore(path.join(p, name));
  };
  try {
    restore(dir);
  } catch {
    // removed below as far as possible
  }
  rmSync(dir, { recursive: true, force: true });
}

// A new temporary folder named PREFIX + random letters, removed when this process ends, whether
// its tests passed, failed or were stopped by a signal.
const made = new Set();
export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  made.add(dir);
  return dir;
}
let exiting = false;
process.on('exit', () => {
  for (const dir of made) {
    try {
      removeTree(dir);
    } catch (error) {
      process.stderr.write(`could not remove ${dir}: ${error.message}\n`);
    }
  }
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    if (exiting) return;
    exiting = true;
    process.exit(128 + ({ SIGINT: 2, SIGTERM: 15, SIGHUP: 1 })[signal]);
  });
}

// A fresh HOME with the XDG folders inside it, and the variables that keep GLib from starting
// session services that would outlive the program.
export function privateEnv(extra = {}) {
  const home = tempDir('zandrel-home-');
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, '.runtime'),
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...extra,
  };
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) mkdirSync(dir, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return env;
}
