// Benchmarks of the page with big texts (figures printed, nothing asserted):
//   (cd ui && npm run build) && node tests/bench/ui_stream_bench.mjs
// - the cost of streamed deltas: 5,000 deltas of 60 characters against 5,000 of one character;
// - a 10 MB streamed answer: time to take it in, and the page's answer to a click while it shows;
// - the same click with a 1.5 MB file preview and with a 3 MB diff shown, next to the idle page.
// A click is the top bar's "Project" button (an even number of times, so the explorer ends as it
// began), which reflows the agent column: the time runs from the click to the first frame after it.
import { FILES, PROJECT, ROOT, call, openPage, stopServer, turn } from '../ui/harness.mjs';

const USER = { name: 'ada', email: 'ada@example.com', role: 'developer' };
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function lines(bytes, prefix = '') {
  const out = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `${prefix}${i} const value = compute(${i}, "some text to make the line longer");`;
    out.push(line);
    size += line.length + 1;
  }
  return out.join('\n');
}

const BIG_FILE = lines(1.5 * 1024 * 1024);
const BIG_DIFF = `--- a/big.txt\n+++ b/big.txt\n@@ -1,1 +1,1 @@\n${lines(1.5 * 1024 * 1024, '-')}\n${lines(1.5 * 1024 * 1024, '+')}\n`;

async function clickMs(page, runs = 8) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    times.push(
      await page.evaluate(async () => {
        const button = [...document.querySelectorAll('.top-actions button')].find((b) => b.textContent === 'Project');
        const start = performance.now();
        button.click();
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        return performance.now() - start;
      }),
    );
  }
  return median(times);
}

// Delivers the deltas to the running turn's channel, each in a task of its own, and waits for the
// frame after the last one. Returns the elapsed milliseconds.
function streamMs(page, count, size) {
  return page.evaluate(
    async ([n, length]) => {
      const turnCall = window.__fake.calls.filter((c) => c.cmd === 'agent_turn').at(-1);
      const channel = Number(String(turnCall.args.onEvent).split(':')[1]);
      const piece = 'x'.repeat(Math.max(0, length - 1)) + (length > 1 ? '\n' : 'y');
      const port = new MessageChannel();
      const start = performance.now();
      await new Promise((resolve) => {
        let sent = 0;
        port.port1.onmessage = () => {
          window.__zandrelDeliver([[channel, { event: 'delta', data: { text: piece } }]]);
          sent += 1;
          if (sent < n) port.port2.postMessage(0);
          else resolve();
        };
        port.port2.postMessage(0);
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    },
    [count, size],
  );
}

async function workspace(setup = {}) {
  const app = await openPage(
    { user: USER, recent: [ROOT], project: PROJECT, files: { ...FILES, 'big.txt': BIG_FILE }, ...setup },
    { width: 1500, height: 940 },
  );
  await app.page.locator('.recent-row').click();
  await app.page.locator('.workspace').waitFor();
  return app;
}

async function startHeldTurn(app, answer = 'end') {
  await app.page.locator('.composer textarea').fill('Stream');
  await app.page.locator('button.send').click();
  await app.pushTurn({ deltas: ['start\n'], hold: true, result: turn([], answer) });
  await app.page.locator('.streaming').waitFor();
}

try {
  {
    const app = await workspace();
    const idle = await clickMs(app.page);
    console.log(`click on the idle workspace: ${idle.toFixed(1)} ms`);

    await startHeldTurn(app);
    const big = await streamMs(app.page, 5000, 60);
    await app.page.locator('.topbar button.stop').click();
    await app.release('agent_turn');
    await startHeldTurn(app);
    const small = await streamMs(app.page, 5000, 1);
    console.log(
      `5,000 deltas: of 60 characters (300 KB) ${big.toFixed(0)} ms, of 1 character ${small.toFixed(0)} ms, ratio ${(big / small).toFixed(2)}`,
    );
    await app.page.locator('.topbar button.stop').click();
    await app.release('agent_turn');

    await startHeldTurn(app, lines(10 * 1024 * 1024));
    const tenMb = await streamMs(app.page, 10 * 1024, 1024);
    const streamingClick = await clickMs(app.page);
    console.log(`10 MB streamed in 10,240 deltas of 1 KB: ${tenMb.toFixed(0)} ms; a click while it shows: ${streamingClick.toFixed(1)} ms (${(streamingClick / idle).toFixed(2)}x idle)`);
    const t = Date.now();
    await app.release('agent_turn');
    await app.page.locator('.result:not(.streaming)').waitFor();
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    const shown = Date.now() - t;
    const answerClick = await clickMs(app.page);
    console.log(`the 10 MB answer as the turn's result: shown in ${shown} ms; a click while it shows: ${answerClick.toFixed(1)} ms (${(answerClick / idle).toFixed(2)}x idle)`);
    await app.close();
  }
  {
    const project = { ...PROJECT, tree: [...PROJECT.tree, { children: null, name: 'big.txt', path: 'big.txt', type: 'file' }] };
    const app = await workspace({
      project,
      answers: { task_changes: [{ path: 'big.txt', status: 'M', additions: 1, deletions: 1, diff: BIG_DIFF, checkpointId: 'x' }] },
    });
    const idle = await clickMs(app.page);
    let t = Date.now();
    await app.page.locator('button.file', { hasText: 'big.txt' }).click();
    await app.page.locator('.file-preview').waitFor();
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    const previewOpen = Date.now() - t;
    const previewClick = await clickMs(app.page);
    console.log(`1.5 MB preview: shown in ${previewOpen} ms; a click while it shows: ${previewClick.toFixed(1)} ms (${(previewClick / idle).toFixed(2)}x idle ${idle.toFixed(1)} ms)`);
    await app.page.locator('.file-preview button', { hasText: '×' }).click();

    // A finished request brings the change list with the big diff.
    await app.page.locator('.composer textarea').fill('Go');
    await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: 'Big', steps: [] })]) });
    await app.page.locator('button.send').click();
    await app.pushTurn({ result: turn([], 'done') });
    await app.page.locator('.plan button.primary').click();
    await app.page.locator('.change-row').waitFor();
    t = Date.now();
    await app.page.locator('.change-row').click({ position: { x: 6, y: 6 } });
    await app.page.locator('.diff').waitFor();
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    const diffOpen = Date.now() - t;
    const diffClick = await clickMs(app.page);
    console.log(`3 MB diff: shown in ${diffOpen} ms; a click while it shows: ${diffClick.toFixed(1)} ms (${(diffClick / idle).toFixed(2)}x idle)`);
    await app.close();
  }
} finally {
  stopServer();
}
