// A private X display for one test run; only the Xvfb started here is ever stopped.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

export async function startXvfb() {
  for (let n = 90 + Math.floor(Math.random() * 400); n < 1000; n++) {
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const proc = spawn('Xvfb', [`:${n}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    let exited = false;
    proc.on('exit', () => (exited = true));
    for (let i = 0; i < 100 && !exited; i++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`)) {
        return {
          display: `:${n}`,
          stop: async () => {
            if (!exited) {
              proc.kill('SIGTERM');
              await new Promise((r) => proc.once('exit', r));
            }
          },
        };
      }
      await sleep(50);
    }
    if (!exited) proc.kill('SIGKILL');
  }
  throw new Error('could not start Xvfb');
}
