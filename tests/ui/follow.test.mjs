// The agent column follows the conversation: each new thing comes into view as it appears, unless
// the user has scrolled up to read; a card that waits for the user's answer always shows whole.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { FILES, PROJECT, ROOT, call, deliver, openPage, shot, skip, stopServer, turn } from './harness.mjs';

after(stopServer);

const USER = { name: 'ada', email: 'ada@example.com', role: 'developer' };
const SIZES = [
  { width: 1280, height: 800 },
  { width: 980, height: 650 },
];

const lines = (count, label) => Array.from({ length: count }, (_, i) => `${label} line ${i} of the answer\n`);

// An earlier conversation of this folder, long enough that the column scrolls before anything new.
const EARLIER = JSON.stringify({
  messages: [1, 2, 3].map((n) => ({ role: 'user', content: `Earlier request ${n}\n${'with a long description\n'.repeat(12)}` })),
  result: lines(40, 'earlier').join(''),
  updatedAt: '2026-12-01T10:00:00.000Z',
});

// Where the last element that matches lies against the visible part of the agent column (above
// the composer): "ok" when it shows whole (or, with `end`, when its end shows), else its place.
function placement([selector, end]) {
  const el = [...document.querySelectorAll(selector)].at(-1);
  if (!el) return `${selector} is missing`;
  const area = document.querySelector('.agent-scroll').getBoundingClientRect();
  const composer = document.querySelector('.composer').getBoundingClientRect();
  const bottom = Math.min(area.bottom, composer.top);
  const r = el.getBoundingClientRect();
  if (document.scrollingElement.scrollTop !== 0) return 'the page itself scrolled';
  const topOk = end ? r.bottom > area.top : r.top >= area.top - 0.5;
  if (topOk && r.bottom <= bottom + 0.5 && r.height > 0) return 'ok';
  return `${selector} spans ${Math.round(r.top)}..${Math.round(r.bottom)}, the visible column ${Math.round(area.top)}..${Math.round(bottom)}`;
}

async function expectInView(page, selector, where, { end = false } = {}) {
  try {
    await page.waitForFunction((arg) => {
      const el = [...document.querySelectorAll(arg[0])].at(-1);
      if (!el) return false;
      const area = document.querySelector('.agent-scroll').getBoundingClientRect();
      const bottom = Math.min(area.bottom, document.querySelector('.composer').getBoundingClientRect().top);
      const r = el.getBoundingClientRect();
      return (arg[1] ? r.bottom > area.top : r.top >= area.top - 0.5) && r.bottom <= bottom + 0.5 && r.height > 0;
    }, [selector, end], { timeout: 10000 });
  } catch {
    assert.fail(`${where}: ${await page.evaluate(placement, [selector, end])}`);
  }
  assert.equal(await page.evaluate(placement, [selector, end]), 'ok', where);
}

// The button is the topmost element at its centre, so a click lands on it.
async function expectUncovered(page, selector, where) {
  const hit = await page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  assert.ok(hit, `${where}: ${selector} is covered`);
}

const scrollTop = (page) => page.locator('.agent-scroll').evaluate((el) => el.scrollTop);
const atEnd = (page) => page.locator('.agent-scroll').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2);

// Streams `pieces` and waits until the column has taken them in (it takes streamed text in at
// intervals, not at once): the streamed text's box has grown.
async function stream(page, pieces) {
  const height = () => page.locator('.streaming .result-text').evaluate((el) => el.offsetHeight);
  const before = await height();
  await deliver(page, pieces);
  await page.waitForFunction((b) => document.querySelector('.streaming .result-text').offsetHeight > b, before);
}

// Scrolls the column with the mouse wheel, as a reader does, and waits until it has moved.
async function wheel(page, dy) {
  const box = await page.locator('.agent-scroll').boundingBox();
  await page.mouse.move(box.x + 40, box.y + box.height / 2);
  const before = await scrollTop(page);
  await page.mouse.wheel(0, dy);
  await page.waitForFunction(([b, up]) => {
    const now = document.querySelector('.agent-scroll').scrollTop;
    return up ? now < b : now > b;
  }, [before, dy < 0]);
  // Let the wheel's scroll settle: the same place for five frames running.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const area = document.querySelector('.agent-scroll');
        let last = area.scrollTop;
        let still = 0;
        const frame = () => {
          still = area.scrollTop === last ? still + 1 : 0;
          last = area.scrollTop;
          if (still >= 5) resolve();
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
  );
}

test('each new thing comes into view unless the user has scrolled up to read', { skip }, async () => {
  for (const size of SIZES) {
    const where = `${size.width}x${size.height}`;
    const storage = { 'zandrel-autonomy': 'safe', [`zandrel-thread:${ROOT}`]: EARLIER };
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES, storage }, size);
    const { page } = app;
    try {
      await page.locator('.recent-row').click();
      await page.locator('.workspace').waitFor();
      // The restored conversation shows its end.
      await expectInView(page, '.result .result-text', `${where}, restored`, { end: true });

      // The user's message, then the growing stream.
      await page.locator('.composer textarea').fill('Greet the reader in the README');
      await page.locator('button.send').click();
      await page.locator('.user-request', { hasText: 'Greet the reader' }).waitFor();
      await expectInView(page, '.user-request', `${where}, the request`);
      const steps = ['Read README.md', 'Write the greeting', 'Check the links', 'Finish'];
      await app.pushTurn({ deltas: lines(120, 'first'), hold: true, result: turn([call('p', 'propose_plan', { summary: 'Greet the reader', steps })]) });
      await page.locator('.streaming', { hasText: 'first line 119 of the answer' }).waitFor();
      await expectInView(page, '.streaming .caret', `${where}, streaming`);
      await stream(page, lines(60, 'second'));
      await expectInView(page, '.streaming .caret', `${where}, streaming on`);

      // Scrolled up to read: the view stays where the reader left it while the stream grows.
      await wheel(page, -600);
      const reading = await scrollTop(page);
      await stream(page, lines(60, 'third'));
      await stream(page, lines(60, 'fourth'));
      assert.equal(await scrollTop(page), reading, `${where}: the view moved under the reader`);
      assert.notEqual(await page.evaluate(placement, ['.streaming .caret', false]), 'ok', `${where}: the caret should be out of view`);
      // Back at the end, the stream is followed again.
      await wheel(page, 100000);
      assert.ok(await atEnd(page), `${where}: scrolled back to the end`);
      await stream(page, lines(60, 'fifth'));
      await expectInView(page, '.streaming .caret', `${where}, followed again`);

      // A card that needs an answer shows whole even when the reader is scrolled up.
      await wheel(page, -800);
      await app.release('agent_turn');
      await page.locator('.plan button.primary').waitFor();
      await expectInView(page, '.plan', `${where}, the plan`);
      await expectUncovered(page, '.plan button.primary', where);
      await shot(page, 'follow-plan', size);

      await app.pushTurn({ result: turn([call('w', 'write_file', { path: 'README.md', content: 'Hello', expected_hash: 'f'.repeat(64), reason: 'Add the greeting' })]) });
      await page.locator('.plan button.primary').click();
      await page.locator('.approval button.primary').waitFor();
      await expectInView(page, '.approval', `${where}, the approval`);
      await expectUncovered(page, '.approval button.primary', where);
      await shot(page, 'follow-approval', size);

      await app.pushTurn({ result: turn([], lines(50, 'final').join('')) });
      await page.locator('.approval button.primary').click();
      await page.locator('.state', { hasText: 'Review changes' }).waitFor();
      await expectInView(page, '.result:not(.streaming) .result-text', `${where}, the result`, { end: true });

      // A failed request: its error shows.
      await page.locator('.composer textarea').fill('Once more');
      await app.pushTurn({ error: 'Unauthorized' });
      await page.locator('button.send').click();
      await page.locator('.agent .error', { hasText: 'Unauthorized' }).waitFor();
      await expectInView(page, '.agent .error', `${where}, the error`);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});
