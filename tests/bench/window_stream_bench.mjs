// Long answers in the real window (figures printed, nothing asserted):
//   bash scripts/build.sh && node tests/bench/window_stream_bench.mjs
// The program under Xvfb, signed in to the stand-in, streams three answers: 10 MB of prose, one
// line of 1 MB and 100,000 short lines. For each it prints the longest gap between two frames of
// the page and the median click latency, while the answer streams and when it completes (from
// the delivery of the final event to 3 s after the answer is shown), next to the idle window;
// and whether the text the page gives for the whole answer equals the text sent.
// A click is a real X click (xdotool) on the brand mark, whose handler toggles the explorer as the
// top bar's "Project" button does, so that the agent column is laid out again; its latency runs
// from just before xdotool is started to the first frame after the handler.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startWindowApp, streamedTurn } from '../lib/window_app.mjs';

const run = promisify(execFile);
const CLICK_EVERY_MS = 250;
const AFTER_MS = 3000;

function prose(bytes) {
  const words = ['the', 'answer', 'streams', 'while', 'a', 'person', 'reads', 'café', 'naïve', 'résumé', 'long', 'window', 'frame', '—', 'text', 'byte', 'équipe', '😀', 'line', 'model'];
  const out = [];
  let size = 0;
  for (let p = 0; size < bytes; p++) {
    const sentence = [];
    for (let w = 0; w < 90 + (p % 60); w++) sentence.push(words[(p * 7 + w * 13) % words.length]);
    const paragraph = `${p}. ${sentence.join(' ')}.`;
    out.push(paragraph);
    size += Buffer.byteLength(paragraph) + 2;
  }
  return out.join('\n\n');
}
const shortLines = (count) => Array.from({ length: count }, (_, i) => `line ${i}: ok`).join('\n');

const SCALE = Number(process.env.BENCH_SCALE ?? 1);
const SHAPES = [
  { name: 'prose', label: '10 MB of prose', text: prose(10 * 1024 * 1024 * SCALE), piece: 1024, delayMs: 1 },
  { name: 'oneline', label: 'one line of 1 MB', text: 'x'.repeat(512 * 1024 * SCALE) + 'y'.repeat(512 * 1024 * SCALE), piece: 256, delayMs: 1 },
  { name: 'lines', label: '100,000 short lines', text: shortLines(100000 * SCALE), piece: 256, delayMs: 1 },
];

const median = (values) => (values.length === 0 ? NaN : [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]);

// Frames, clicks, deliveries and what the page shows, recorded by the page with its own clock
// (the same wall clock as this process).
const MONITOR = `
  if (!window.__bench) {
    const bench = { frames: [], clicks: [], deliveries: [], streaming: [], result: [] };
    window.__bench = bench;
    let streaming = false, result = false;
    const tick = () => {
      const now = Date.now();
      bench.frames.push(now);
      const s = document.querySelector('.streaming') !== null;
      const r = document.querySelector('.result:not(.streaming)') !== null;
      if (s !== streaming) bench.streaming.push([now, s]);
      if (r !== result) bench.result.push([now, r]);
      streaming = s; result = r;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    document.addEventListener('click', (event) => {
      if (!event.target.closest || !event.target.closest('.topbar .brand')) return;
      const handled = Date.now();
      [...document.querySelectorAll('.top-actions button')].find((b) => b.textContent === 'Project').click();
      // When the window made the event: its latency until then is the window's, after it the page's.
      const stamp = performance.timeOrigin + event.timeStamp;
      requestAnimationFrame(() => bench.clicks.push({ handled, stamp, x: Math.round(event.clientX), frame: Date.now() }));
    }, true);
    const deliver = window.__zandrelDeliver;
    window.__zandrelDeliver = (batch) => {
      const start = Date.now();
      const read = deliver(batch);
      // The final event, or the last piece of it when it is long.
      const done = typeof batch === 'string' ? batch.includes(',"event":"done"}') || batch.includes(',\\\\"event\\\\":\\\\"done\\\\"}') : batch.some((item) => item[1] && item[1].event === 'done');
      bench.deliveries.push([start, Date.now() - start, done]);
      return read;
    };
  }
  return 1;`;

async function collect(app) {
  const data = await app.session.executeSync(`const b = window.__bench; const out = JSON.stringify(b);
    b.frames = []; b.clicks = []; b.deliveries = []; b.streaming = []; b.result = []; return out;`);
  return JSON.parse(data);
}

// Clicks the brand mark every CLICK_EVERY_MS until `until()` holds, each click at another of
// SPREAD points across it so that the page's record of a click names the click; answers the
// clicks sent as [time, x].
const SPREAD = 24;
async function clickUntil(app, until) {
  const sent = [];
  while (!(await until())) {
    const t = Date.now();
    const x = app.mark[0] - SPREAD / 2 + (sent.length % SPREAD);
    sent.push([t, x]);
    await run('xdotool', ['mousemove', '--window', app.windowId, String(x), String(app.mark[1]), 'click', '1'], { env: app.env });
    const wait = t + CLICK_EVERY_MS - Date.now();
    if (wait > 0) await sleep(wait);
  }
  return sent;
}

// Pairs each click the page saw with the last click sent at its point before it was handled:
// [sent, frame, handled, made] for each.
function latencies(sent, records) {
  const pairs = [];
  for (const r of records) {
    const click = sent.findLast(([t, x]) => x === r.x && t <= r.handled);
    if (click) pairs.push([click[0], r.frame, r.handled, r.stamp]);
  }
  return pairs;
}

function maxGap(frames, from, to) {
  let gap = 0;
  for (let i = 1; i < frames.length; i++) if (frames[i] >= from && frames[i] <= to) gap = Math.max(gap, frames[i] - frames[i - 1]);
  return gap;
}

// The whole answer as the page gives it to a copy of a selection of all of it (the result's
// text content when the page does not fill in a copy), as its SHA-256 and length in UTF-16 units.
const SHOWN_TEXT = `
  const done = arguments[0];
  const box = document.querySelector('.result:not(.streaming) .result-text');
  window.getSelection().selectAllChildren(box);
  const data = new DataTransfer();
  box.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
  window.getSelection().removeAllRanges();
  const text = data.getData('text/plain') || box.textContent;
  crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)).then((hash) =>
    done(JSON.stringify({ length: text.length, hash: [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('') })));`;

const only = process.env.BENCH_SHAPES?.split(',');
for (const shape of SHAPES.filter((s) => !only || only.includes(s.name))) {
  // A program of its own for each shape, so that no answer carries over into the next.
  const scenario = { model: { key: 'bench', name: 'Bench' }, turns: [streamedTurn(shape.text, shape.piece, shape.delayMs)] };
  const app = await startWindowApp({ scenarios: { [shape.name]: scenario } });
  try {
    await measure(app, shape);
  } finally {
    await app.stop();
  }
}

async function measure(app, shape) {
  await app.session.executeSync(MONITOR);
  app.windowId = await app.windowId();
  app.mark = JSON.parse(await app.session.executeSync(`const r = document.querySelector('.topbar .brand .mark').getBoundingClientRect(); return JSON.stringify([Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]);`));

  let count = 0;
  const idleSent = await clickUntil(app, async () => ++count > 12);
  await sleep(500);
  const idleData = await collect(app);
  const idle = median(latencies(idleSent, idleData.clicks).map(([s, f]) => f - s));
  console.log(`${shape.label}: the idle window first: click ${idle.toFixed(0)} ms, longest frame gap ${maxGap(idleData.frames, 0, Infinity)} ms`);

  await app.session.executeSync("document.querySelector('.composer textarea').value = ''; return 1");
  await app.page.type('.composer textarea', `[scenario:${shape.name}] Answer at length.`);
  await app.page.clickText('button', 'Ask Zandrel ↑');
  const asked = Date.now();
  let shownAt = 0;
  const sent = await clickUntil(app, async () => {
    if (shownAt === 0) {
      const shown = await app.session.executeSync("return document.querySelector('.result:not(.streaming)') !== null && document.querySelector('.state').textContent");
      if (shown === 'Completed' || shown === 'Review changes') shownAt = Date.now();
      if (shown === 'Needs attention') throw new Error(`${shape.label}: ${await app.page.text('.agent .error')}`);
      if (Date.now() - asked > 180000) throw new Error(`${shape.label}: no answer after 3 minutes (${shown}; ${await app.page.text(".state")})`);
    }
    return shownAt !== 0 && Date.now() - shownAt > AFTER_MS;
  });
  await sleep(500);
  const data = await collect(app);
  const firstDelta = data.streaming.find(([, s]) => s)?.[0] ?? asked;
  const done = data.deliveries.find(([, , d]) => d);
  const doneAt = done?.[0] ?? firstDelta;
  const resultAt = data.result.find(([, r]) => r)?.[0] ?? doneAt;
  const pairs = latencies(sent, data.clicks);
  const streamClicks = pairs.filter(([s, f]) => s >= firstDelta && f < doneAt).map(([s, f]) => f - s);
  const endClicks = pairs.filter(([, f]) => f >= doneAt).map(([s, f]) => f - s);
  const streamGap = maxGap(data.frames, firstDelta, doneAt);
  const endGap = maxGap(data.frames, doneAt, resultAt + AFTER_MS);
  const longestDelivery = Math.max(0, ...data.deliveries.map(([, d]) => d));
  const shown = JSON.parse(await app.session.execute(SHOWN_TEXT));
  const equal = shown.hash === createHash('sha256').update(shape.text).digest('hex') && shown.length === shape.text.length;
  const clicksText = (values) => `click median ${median(values).toFixed(0)} ms (${(median(values) / idle).toFixed(2)}x idle, max ${Math.max(...values).toFixed(0)} ms, ${values.length} clicks)`;
  console.log(`${shape.label}: streamed in ${((doneAt - firstDelta) / 1000).toFixed(1)} s, shown ${resultAt - doneAt} ms after the final event`);
  const parts = (chosen) =>
    `${median(chosen.map(([s, , , m]) => m - s)).toFixed(0)} ms to the window's event, ${median(chosen.map(([, , h, m]) => h - m)).toFixed(0)} ms to the page's handler, ${median(chosen.map(([, f, h]) => f - h)).toFixed(0)} ms to the next frame`;
  console.log(`  while it streams: longest frame gap ${streamGap} ms, ${clicksText(streamClicks)}`);
  console.log(`    a click's median parts: ${parts(pairs.filter(([s, f]) => s >= firstDelta && f < doneAt))}`);
  console.log(`  when it completes: longest frame gap ${endGap} ms, ${clicksText(endClicks)}`);
  console.log(`    a click's median parts: ${parts(pairs.filter(([, f]) => f >= doneAt))}`);
  console.log(`  longest event delivery ${longestDelivery} ms; text shown equals text sent: ${equal ? 'yes' : `NO (${shown.length} of ${shape.text.length} units)`}`);
}
