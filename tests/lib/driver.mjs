// Client of the headless command driver: the real command table and states without a window.
//   const d = await startDriver({ env, pick });  await d.call('project_tree', {});  await d.close();
import { spawn } from 'node:child_process';
import readline from 'node:readline';

import { driverPath, privateEnv } from './env.mjs';

// `fileSizeLimit` (bytes) runs the driver under that file-size limit (RLIMIT_FSIZE).
export async function startDriver({ env = privateEnv(), pick, args = [], fileSizeLimit } = {}) {
  const argv = [...args];
  if (pick) argv.push('--pick', pick);
  const proc =
    fileSizeLimit === undefined
      ? spawn(driverPath, argv, { env, stdio: ['pipe', 'pipe', 'inherit'] })
      : spawn('prlimit', [`--fsize=${fileSizeLimit}`, driverPath, ...argv], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  const channelMessages = new Map();
  let nextId = 1;
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if ('channel' in message) {
      if (!channelMessages.has(message.id)) channelMessages.set(message.id, []);
      channelMessages.get(message.id).push({ channel: message.channel, message: message.message });
      return;
    }
    const resolve = waiting.get(message.id);
    waiting.delete(message.id);
    if (resolve) resolve({ ...message, channel: channelMessages.get(message.id) ?? [] });
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(signal ?? code)));
  return {
    env,
    // Answers {ok: VALUE} or {err: MESSAGE}; `channel` holds the call's channel messages in order.
    call(cmd, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, (answer) => {
          const { id: _, ...rest } = answer;
          resolve(rest);
        });
        proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    // Sends a raw request line (for malformed-input tests); answers the parsed answer line.
    raw(line, id) {
      return new Promise((resolve) => {
        waiting.set(id, ({ channel, ...answer }) => resolve(answer));
        proc.stdin.write(line + '\n');
      });
    },
    async close() {
      proc.stdin.end();
      return exited;
    },
  };
}
