// A private X display for one test run; only the Xvfb started here is ever stopped.
import { spawn } from 'node:child_process';

import { deadline } from './env.mjs';

// Xvfb chooses a free display itself (-displayfd) and names it once it accepts connections, so
// that two runs never race for one display.
export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  proc.stderr.on('data', (d) => (log += d));
  let exited = false;
  const ended = new Promise((resolve) => proc.once('exit', () => resolve((exited = true))));
  let timer;
  try {
    const number = await Promise.race([
      new Promise((resolve) => {
        let text = '';
        proc.stdio[3].on('data', (d) => {
          text += d;
          if (text.includes('\n')) resolve(text.trim());
        });
      }),
      ended.then(() => {
        throw new Error(`Xvfb ended before it named its display: ${log}`);
      }),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`Xvfb named no display within ${deadline(60000)} ms: ${log}`)), deadline(60000));
      }),
    ]);
    proc.stdio[3].destroy();
    return {
      display: `:${number}`,
      stop: async () => {
        if (!exited) {
          proc.kill('SIGTERM');
          await ended;
        }
      },
    };
  } catch (error) {
    if (!exited) proc.kill('SIGKILL');
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
