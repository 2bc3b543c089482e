// Waiting for a condition, and page helpers over one WebDriver session of the real program.
import { setTimeout as sleep } from 'node:timers/promises';

import { deadline } from './env.mjs';

// Polls `check` until it returns something truthy, which it returns; fails after `timeoutMs`
// (scaled by ZANDREL_TEST_TIME_SCALE), naming `what` and the last answer.
export async function waitFor(what, check, timeoutMs = 30000) {
  const until = Date.now() + deadline(timeoutMs);
  let last;
  while (Date.now() < until) {
    last = await check();
    if (last) return last;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Page helpers over one WebDriver session.
export function page(session) {
  const text = (css) =>
    session.executeSync('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', [css]);
  const count = (css) => session.executeSync('return document.querySelectorAll(arguments[0]).length', [css]);
  const elementWithText = (css, wanted) =>
    session.executeSync(
      `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null`,
      [css, wanted],
    );
  return {
    text,
    count,
    async clickText(css, wanted) {
      const element = await waitFor(`${css} "${wanted}"`, () => elementWithText(css, wanted));
      await session.click(Object.values(element)[0]);
    },
    async click(css) {
      await waitFor(css, () => count(css));
      await session.click(await session.find(css));
    },
    async type(css, value) {
      await waitFor(css, () => count(css));
      await session.type(await session.find(css), value);
    },
    waitText: (css, pattern, timeout) =>
      waitFor(`${css} ~ ${pattern}`, async () => {
        const t = await text(css);
        return t !== null && pattern.test(t) ? t : null;
      }, timeout),
  };
}
