// Starts the real program under a private X display, driven through WebKitWebDriver, and reports
// its exit code through a small wrapper.
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { privateEnv, programPath, repoRoot } from './env.mjs';
import { waitFor } from './page.mjs';
import { startSession } from './webdriver.mjs';
import { startXvfb } from './xvfb.mjs';

const run = promisify(execFile);

export async function launchProgram({ env: extraEnv = {}, args = [] } = {}) {
  const xvfb = await startXvfb();
  const env = privateEnv({ DISPLAY: xvfb.display, ...extraEnv });
  const exitFile = path.join(env.HOME, 'exit-code');
  const wrapper = path.join(env.HOME, 'zandrel-wrapper.sh');
  writeFileSync(wrapper, `#!/bin/sh\n"${programPath}" "$@"\necho $? > "${exitFile}"\n`);
  chmodSync(wrapper, 0o755);
  let session;
  try {
    session = await startSession({ binary: wrapper, args, env });
  } catch (error) {
    await xvfb.stop();
    throw error;
  }
  return {
    env,
    session,
    // Waits until the page's script has loaded the bridge client.
    async ready() {
      await waitFor('the page to load its script',
        () => session.executeSync('return typeof window.__zandrelDeliver === "function"'), 60000);
    },
    // Calls a command through the real bridge; answers {ok} or {err}.
    async invoke(cmd, args = {}) {
      const text = await session.execute(
        `const [cmd, args, done] = arguments;
         window.webkit.messageHandlers.zandrel.postMessage({cmd, args})
           .then((v) => done(JSON.stringify({ok: JSON.parse(v)})), (e) => done(JSON.stringify({err: e.message})));`,
        [cmd, args],
      );
      return JSON.parse(text);
    },
    async windowId() {
      const { stdout } = await run('xdotool', ['search', '--name', 'ZANDREL · Zandrel AI'], { env });
      return stdout.trim().split('\n')[0];
    },
    // Closes the window as a user would and answers the program's exit code.
    async closeWindow() {
      const id = await this.windowId();
      await run('python3', [path.join(repoRoot, 'tests/lib/close_window.py'), id], { env });
      // The wrapper writes the file once the program has ended.
      await waitFor('the program to end', () => existsSync(exitFile), 60000).catch(() => {});
      const code = existsSync(exitFile) ? Number(readFileSync(exitFile, 'utf8').trim()) : null;
      await this.stop();
      return code;
    },
    async stop() {
      await session.close();
      await xvfb.stop();
    },
  };
}
