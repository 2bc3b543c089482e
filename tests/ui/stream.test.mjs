// Long texts: a streamed answer is appended, never drawn again from its start, and long answers,
// previews and diffs are shown in blocks of bounded size with nothing lost or reordered.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { FILES, PROJECT, ROOT, call, deliver, openPage, skip, stopServer, turn } from './harness.mjs';
import { copiedText, shownText } from './long_text.mjs';

after(stopServer);

const USER = { name: 'ada', email: 'ada@example.com', role: 'developer' };
const BLOCK_LIMIT = 64 * 1024;

// The text nodes under the element: their count, the longest, and the whole text.
function textNodes(page, selector) {
  return page.locator(selector).evaluate((root) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let longest = 0;
    let count = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      longest = Math.max(longest, node.data.length);
      count += 1;
    }
    return { count, longest, text: root.textContent };
  });
}

test('a streamed answer is appended and only what is in view is drawn, with nothing lost or reordered', { skip }, async () => {
  const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES });
  const { page } = app;
  try {
    await page.locator('.recent-row').click();
    await page.locator('.composer textarea').fill('Stream');
    await page.locator('button.send').click();
    // Enough to scroll, so that a reader can scroll up to its start.
    const opening = ['first line\n', ...Array.from({ length: 80 }, (_, i) => `opening line ${i}\n`)];
    await app.pushTurn({ deltas: opening, hold: true, result: turn([], 'final') });
    await page.locator('.streaming', { hasText: 'opening line 79' }).waitFor();

    // The text shown at the top is kept as it is while more arrives, for a reader who scrolled up.
    const keepFirst = () =>
      page.evaluate(() => {
        const scroller = document.querySelector('.agent-scroll');
        scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, bubbles: true }));
        scroller.scrollTop = 0;
        return new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const walker = document.createTreeWalker(document.querySelector('.streaming .result-text'), NodeFilter.SHOW_TEXT);
              window.__firstNode = walker.nextNode();
              window.__firstData = window.__firstNode.data;
              resolve();
            }),
          ),
        );
      });
    await keepFirst();
    const cases = [
      // name, pieces
      ['many short lines', Array.from({ length: 3000 }, (_, i) => `line ${i} of the answer\n`)],
      ['one line of 200 KB', Array.from({ length: 200 }, () => 'y'.repeat(1024))],
      ['a line without end, cut between surrogate pairs', Array.from({ length: 70 }, () => '😀'.repeat(512))],
      ['lines of mixed sizes', Array.from({ length: 400 }, (_, i) => `${'z'.repeat(i * 37 % 900)}\n`)],
    ];
    let expected = opening.join('');
    for (const [name, pieces] of cases) {
      await deliver(page, pieces);
      expected += pieces.join('');
      assert.ok(
        await page.evaluate(() => window.__firstNode.isConnected && window.__firstNode.data === window.__firstData),
        `${name}: the first text shown was left as it was`,
      );
      const shown = await shownText(page, '.streaming .result-text');
      assert.ok(shown.contiguous, `${name}: every block was drawn on the way down`);
      assert.equal(shown.text.length, expected.length, name);
      assert.ok(shown.text === expected, `${name}: the text is shown whole and in order`);
      assert.ok(shown.longest <= BLOCK_LIMIT, `${name}: longest block ${shown.longest}`);
      assert.ok(shown.drawn < shown.blocks || shown.blocks < 4, `${name}: ${shown.drawn} of ${shown.blocks} blocks drawn`);
      assert.ok((await copiedText(page, '.streaming .result-text')) === expected, `${name}: a copy of all of it gives the text`);
      // No pair is split across blocks: every block's text is well-formed.
      const broken = await page.locator('.streaming .result-text .chunk').evaluateAll((blocks) => blocks.filter((b) => !b.textContent.isWellFormed()).length);
      assert.equal(broken, 0, name);
      // At the end, the caret follows the last text.
      assert.equal(await page.locator('.streaming .caret').count(), 1);
      assert.equal(await page.evaluate(() => document.querySelector('.streaming .caret').nextSibling), null);
      assert.equal(await page.evaluate(() => document.querySelector('.streaming .result-text').lastElementChild.lastChild.className), 'caret');
      await keepFirst();
    }

    // The turn ends: the streamed text goes, the result shows in blocks too.
    await app.release('agent_turn');
    await page.locator('.streaming').waitFor({ state: 'detached' });
    await page.locator('.result .result-text .chunk').waitFor();
    assert.equal(await page.locator('.result .result-text').textContent(), 'final');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a second turn starts its streamed text afresh', { skip }, async () => {
  const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES });
  const { page } = app;
  try {
    await page.locator('.recent-row').click();
    await page.locator('.composer textarea').fill('Plan it');
    await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: 'Two turns', steps: [] })]) });
    await page.locator('button.send').click();
    await page.locator('.plan button.primary').click();
    await app.pushTurn({ deltas: ['turn one '], result: turn([call('w', 'write_file', { path: 'README.md', content: 'x', expected_hash: 'f'.repeat(64) })]) });
    await app.pushTurn({ deltas: ['turn two'], hold: true, result: turn([], 'done') });
    await page.locator('.streaming', { hasText: 'turn two' }).waitFor();
    assert.equal(await page.locator('.streaming .result-text').textContent(), 'turn two');
    await app.release('agent_turn');
    await page.locator('.result:not(.streaming) .result-text', { hasText: 'done' }).waitFor();
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('long answers, previews and diffs are shown whole, in blocks of bounded size', { skip }, async () => {
  const longLines = Array.from({ length: 9000 }, (_, i) => `${i}: ${'w'.repeat(i % 120)}`).join('\n');
  const oneLine = 'q'.repeat(300 * 1024);
  const diff = `--- a/big.txt\n+++ b/big.txt\n@@ -1,3000 +1,3000 @@\n${Array.from({ length: 3000 }, (_, i) => `-old ${i}\n+new ${i}`).join('\n')}\n`;
  const files = { ...FILES, 'lines.txt': longLines, 'one.txt': oneLine };
  const project = {
    ...PROJECT,
    tree: [...PROJECT.tree, { children: null, name: 'lines.txt', path: 'lines.txt', type: 'file' }, { children: null, name: 'one.txt', path: 'one.txt', type: 'file' }],
  };
  const app = await openPage({
    user: USER,
    recent: [ROOT],
    project,
    files,
    answers: { task_changes: [{ path: 'big.txt', status: 'M', additions: 3000, deletions: 3000, diff, checkpointId: 'x' }] },
  });
  const { page } = app;
  try {
    await page.locator('.recent-row').click();
    // name, content, the longest text node at most, rows shown at most
    for (const [name, content, longest, rows] of [
      ['lines.txt', longLines, BLOCK_LIMIT, Infinity],
      // A line is never broken in the preview, however long.
      ['one.txt', oneLine, oneLine.length, 1],
    ]) {
      await page.locator('button.file', { hasText: name }).click();
      await page.locator('.file-preview .preview-path', { hasText: name }).waitFor();
      const shown = await textNodes(page, '.file-preview pre');
      assert.ok(shown.text === content, `${name} is shown whole`);
      assert.ok(shown.longest <= longest, `${name}: longest text node ${shown.longest}`);
      const height = await page.locator('.file-preview pre > div').evaluate((box) => box.getBoundingClientRect().height);
      assert.ok(height <= rows * 17.05 + 1, `${name}: ${height} px high`);
    }
    // The preview still scrolls sideways to the end of its longest line.
    assert.ok(await page.locator('.file-preview pre').evaluate((pre) => pre.scrollWidth > pre.clientWidth * 10));

    const answer = `${longLines}\n${oneLine}`;
    await page.locator('.composer textarea').fill('Go');
    await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: 'Big', steps: [] })]) });
    await page.locator('button.send').click();
    await app.pushTurn({ result: turn([], answer) });
    await page.locator('.plan button.primary').click();
    await page.locator('.state', { hasText: 'Review changes' }).waitFor();
    const result = await shownText(page, '.result .result-text');
    assert.ok(result.contiguous && result.text === answer, 'the answer is shown whole');
    assert.ok(result.longest <= BLOCK_LIMIT, `answer: longest block ${result.longest}`);
    assert.ok(result.drawn < result.blocks / 4, `answer: ${result.drawn} of ${result.blocks} blocks drawn`);
    // A copy gives the text sent: all of it, or a selection between two blocks drawn (with the
    // blocks between them, drawn or not).
    assert.ok((await copiedText(page, '.result .result-text')) === answer, 'a copy of the whole answer');
    const drawn = await page.locator('.result .result-text > .chunk').evaluateAll((blocks) => blocks.map((b) => Number(b.dataset.index)));
    const start = (index) => result.sizes.slice(0, index).reduce((a, b) => a + b, 0);
    const [first, last] = [drawn[0], drawn.at(-1)];
    const copied = await copiedText(page, '.result .result-text', [first, 3], [last, 2]);
    assert.ok(copied === answer.slice(start(first) + 3, start(last) + 2), `a part of the answer, blocks ${first} to ${last}`);

    await page.locator('.change-row').click({ position: { x: 6, y: 6 } });
    const lines = await page.locator('.diff span').evaluateAll((spans) => spans.map((s) => [s.className, s.textContent]));
    assert.equal(lines.length, 6004);
    assert.deepEqual(lines.slice(0, 5), [['', '--- a/big.txt'], ['', '+++ b/big.txt'], ['hunk', '@@ -1,3000 +1,3000 @@'], ['removed', '-old 0'], ['added', '+new 0']]);
    assert.deepEqual(lines.at(-1), ['', ' ']);
    assert.ok((await page.locator('.diff > *').count()) > 1, 'the diff is drawn in groups');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a long answer stays drawn where the column shows it while the column changes width', { skip }, async () => {
  const cases = [
    // name, answer
    ['prose', Array.from({ length: 3000 }, (_, p) => `${p}. ${'a word or two of the answer '.repeat(20 + (p % 40))}`).join('\n\n')],
    ['short lines', Array.from({ length: 100000 }, (_, i) => `line ${i}: ok`).join('\n')],
    ['one line', 'x'.repeat(1024 * 1024)],
  ];
  for (const [name, answer] of cases) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES });
    const { page } = app;
    try {
      await page.locator('.recent-row').click();
      await page.locator('.composer textarea').fill('Answer at length');
      await app.pushTurn({ result: turn([], answer) });
      await page.locator('button.send').click();
      await page.locator('.result:not(.streaming) .result-text .chunk').first().waitFor();
      for (let toggle = 0; toggle < 6; toggle++) {
        await page.locator('.top-actions button', { hasText: 'Project' }).click();
        try {
          // The end of the answer shows (the column follows it), drawn.
          await page.waitForFunction(() => {
            const area = document.querySelector('.agent-scroll').getBoundingClientRect();
            const box = document.querySelector('.result:not(.streaming) .result-text');
            const shows = (r) => r.bottom > area.top && r.top < area.bottom;
            return shows(box.getBoundingClientRect()) && [...box.children].some((block) => shows(block.getBoundingClientRect()));
          }, null, { timeout: 10000 });
        } catch {
          const state = await page.evaluate(() => {
            const area = document.querySelector('.agent-scroll');
            const box = document.querySelector('.result:not(.streaming) .result-text');
            return JSON.stringify({ scrollTop: area.scrollTop, scrollHeight: area.scrollHeight, box: box.getBoundingClientRect().top, drawn: box.children.length });
          });
          assert.fail(`${name}, width change ${toggle + 1}: no block of the answer drawn in view (${state})`);
        }
      }
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

// Whether, at each frame, the part of the streamed text's box in view was covered by drawn
// blocks: a frame that shows only the stand-in height shows the reader a blank column.
const WATCH_BLANK = () => {
  const watch = { frames: 0, blank: [] };
  window.__blankWatch = watch;
  const tick = () => {
    if (!watch.stopped) requestAnimationFrame(tick);
    const box = document.querySelector('.streaming .result-text');
    if (!box) return;
    watch.frames += 1;
    const area = document.querySelector('.agent-scroll').getBoundingClientRect();
    const r = box.getBoundingClientRect();
    const top = Math.max(area.top, r.top);
    const bottom = Math.min(area.bottom, r.bottom);
    if (bottom - top < 1) return;
    let reached = top;
    const rects = [...box.querySelectorAll(':scope > .chunk')].map((b) => b.getBoundingClientRect()).sort((a, b) => a.top - b.top);
    for (const rect of rects) {
      if (rect.bottom <= reached) continue;
      if (rect.top > reached + 1) break;
      reached = rect.bottom;
    }
    if (reached < bottom - 1) watch.blank.push(`frame ${watch.frames}: ${Math.round(reached)}..${Math.round(bottom)} blank`);
  };
  requestAnimationFrame(tick);
};

test('a followed stream is drawn at its end in every frame, however much each intake brings', { skip }, async () => {
  const prose = (from, count) =>
    Array.from({ length: count }, (_, p) => `${from + p}. ${'the answer streams while a person reads it, '.repeat(12 + ((from + p) % 9))}\n\n`);
  // name, pieces in one delivery
  const cases = [
    ['prose', prose(0, 400)],
    ['short lines', Array.from({ length: 8000 }, (_, i) => `line ${i}: ok\n`)],
    ['one line', Array.from({ length: 200 }, () => 'x'.repeat(1024))],
  ];
  for (const [name, pieces] of cases) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES }, { width: 1280, height: 800 });
    const { page } = app;
    try {
      await page.locator('.recent-row').click();
      await page.locator('.composer textarea').fill('Stream');
      await page.locator('button.send').click();
      await app.pushTurn({ deltas: prose(0, 20), hold: true, result: turn([], 'final') });
      await page.locator('.streaming .caret').waitFor();
      await page.evaluate(WATCH_BLANK);
      for (let round = 0; round < 4; round++) {
        const before = await page.locator('.streaming .result-text').evaluate((el) => el.offsetHeight);
        await deliver(page, pieces);
        await page.waitForFunction((b) => document.querySelector('.streaming .result-text').offsetHeight > b, before);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      }
      const watch = await page.evaluate(() => Object.assign(window.__blankWatch, { stopped: true }));
      assert.ok(watch.frames > 4, `${name}: ${watch.frames} frames watched`);
      assert.deepEqual(watch.blank, [], `${name}: frames with no text drawn in view`);
      assert.equal(
        await page.evaluate(() => {
          const area = document.querySelector('.agent-scroll');
          return area.scrollHeight - area.scrollTop - area.clientHeight < 2;
        }),
        true,
        `${name}: the view is at the end`,
      );
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});
