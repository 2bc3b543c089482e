// Client of the headless command driver: the real command table and states without a window.
//   const d = await startDriver({ env, pick });  await d.call('project_tree', {});  await d.close();
// Every call is settled: by its answer line, or, when the driver ends first, by a rejection with a
// DriverEnded error that carries the exit code (or the signal) and everything the driver wrote on
// standard error, so that a driver that dies fails the test instead of hanging it.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

import { driverPath, privateEnv } from './env.mjs';

export class DriverEnded extends Error {
  constructor(cmd, exitCode, stderr) {
    const how = typeof exitCode === 'number' ? `with exit code ${exitCode}` : `by ${exitCode}`;
    super(`the driver ended ${how} before answering ${cmd}; its standard error:\n${stderr}`);
    this.name = 'DriverEnded';
    this.exitCode = exitCode;
    this.stderr = stderr;
  }
}

// `args` go to the driver, after `prefix`: a command that runs the driver (such as a keyring
// script, which gets the driver's path and arguments). `fileSizeLimit` (bytes) runs the driver
// under that file-size limit (RLIMIT_FSIZE). `executable` runs another program in the driver's
// place (a stand-in for the tests of this client).
export async function startDriver({ env = privateEnv(), pick, args = [], prefix = [], fileSizeLimit, executable = driverPath } = {}) {
  const argv = [...prefix];
  if (fileSizeLimit !== undefined) argv.push('prlimit', `--fsize=${fileSizeLimit}`);
  argv.push(executable, ...args);
  if (pick) argv.push('--pick', pick);
  const proc = spawn(argv[0], argv.slice(1), { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  let output = '';
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => {
    stderr += chunk;
    output += chunk;
  });
  // Requests written after the driver ended fail here; their calls are settled when it ends.
  proc.stdin.on('error', () => {});

  const waiting = new Map();  // id: {cmd, resolve, reject}
  const channels = new Map();  // id: the call's channel messages in order
  let ended = null;  // the exit code or signal, once the driver ended and its output was read
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    output += line + '\n';
    const message = JSON.parse(line);
    if ('channel' in message) {
      if (!channels.has(message.id)) channels.set(message.id, []);
      channels.get(message.id).push(message.message);
      return;
    }
    const call = waiting.get(message.id);
    waiting.delete(message.id);
    const channel = channels.get(message.id) ?? [];
    channels.delete(message.id);
    call?.resolve({ ...message, channel });
  });
  // 'close' comes once the driver ended and its stdout and stderr were read to the end, so an
  // answer written just before the end still settles its call.
  const exited = new Promise((resolve) => {
    const end = (code) => {
      if (ended !== null) return;
      ended = code;
      for (const [, call] of waiting) call.reject(new DriverEnded(call.cmd, ended, stderr));
      waiting.clear();
      resolve(ended);
    };
    proc.on('close', (code, signal) => end(signal ?? code));
    proc.on('error', (error) => {
      stderr += `${error.message}\n`;
      end(error.code ?? 'an error');
    });
  });
  const send = (id, cmd, line, settle) =>
    new Promise((resolve, reject) => {
      if (ended !== null) return reject(new DriverEnded(cmd, ended, stderr));
      waiting.set(id, { cmd, resolve: (answer) => resolve(settle(answer)), reject });
      proc.stdin.write(line + '\n');
    });
  let nextId = 1;
  return {
    env,
    pid: proc.pid,
    // Everything the driver wrote on standard error, and on both outputs.
    stderr: () => stderr,
    output: () => output,
    // Answers {ok: VALUE} or {err: MESSAGE}; `channel` holds the call's channel messages in order.
    call(cmd, args = {}) {
      const id = nextId++;
      return send(id, cmd, JSON.stringify({ id, cmd, args }), ({ id: _, ...rest }) => rest);
    },
    // Sends a raw request line (for malformed-input tests); answers the parsed answer line.
    raw(line, id) {
      return send(id, 'a raw request', line, ({ channel, ...answer }) => answer);
    },
    // Ends the driver's input and answers its exit code (or the signal that ended it).
    async close() {
      proc.stdin.end();
      return exited;
    },
  };
}
