// Benchmarks of the window and the invoke bridge (figures printed, nothing asserted):
//   node tests/bench/shell_bench.mjs
// - launch to first frame of the real program next to a bare WebKitGTK window, same run;
// - invoke round trips through the real web view, sequential and 1,000 in parallel.
// The bridge's own cost against a bare message handler: native/src/lib/app/bridge_bench.cpp.
import { spawn } from 'node:child_process';
import path from 'node:path';

import { buildDir, privateEnv, programPath } from '../lib/env.mjs';
import { launchProgram } from '../lib/program.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const RUNS = Number(process.env.RUNS ?? 7);

import { readFileSync } from 'node:fs';

function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
}

let lastRss = 0;
function timeToFirstFrame(binary, env) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const proc = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let done = false;
    proc.stderr.on('data', (chunk) => {
      if (!done && String(chunk).includes('first frame')) {
        done = true;
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        lastRss = residentKiB(proc.pid);
        proc.kill('SIGTERM');
        proc.once('exit', () => resolve(ms));
      }
    });
    proc.once('exit', (code) => {
      if (!done) reject(new Error(`${binary} exited with ${code} before its first frame`));
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function startupBenchmark() {
  const xvfb = await startXvfb();
  try {
    const env = privateEnv({ DISPLAY: xvfb.display, ZANDREL_TRACE_STARTUP: '1' });
    const bare = path.join(buildDir, 'tools/driver/bare_webview');
    const program = [];
    const yardstick = [];
    const rss = [];
    for (let i = 0; i < RUNS; i++) {
      yardstick.push(await timeToFirstFrame(bare, env));
      program.push(await timeToFirstFrame(programPath, env));
      rss.push(lastRss);
    }
    console.log(`resident memory of the native process at its first frame (median): ${(median(rss) / 1024).toFixed(1)} MiB`);
    const p = median(program);
    const b = median(yardstick);
    console.log(`launch to first frame (median of ${RUNS}): program ${p.toFixed(0)} ms, bare WebKitGTK window ${b.toFixed(0)} ms, ratio ${(p / b).toFixed(2)}`);
  } finally {
    await xvfb.stop();
  }
}

async function invokeBenchmark() {
  const app = await launchProgram();
  try {
    await app.ready();
    const figures = JSON.parse(
      await app.session.execute(`
        const done = arguments[0];
        const call = () => window.webkit.messageHandlers.zandrel.postMessage({cmd: 'task_changes', args: {}});
        (async () => {
          for (let i = 0; i < 200; i++) await call();
          let t = performance.now();
          const n = 2000;
          for (let i = 0; i < n; i++) await call();
          const sequentialMs = performance.now() - t;
          t = performance.now();
          await Promise.all(Array.from({length: 1000}, call));
          const parallelMs = performance.now() - t;
          done(JSON.stringify({n, sequentialMs, parallelMs}));
        })();`),
    );
    console.log(
      `invoke round trip: sequential ${(figures.n / (figures.sequentialMs / 1000)).toFixed(0)} calls/s ` +
        `(${((figures.sequentialMs / figures.n) * 1000).toFixed(0)} µs a call); ` +
        `1,000 in parallel in ${figures.parallelMs.toFixed(1)} ms (${(1000 / (figures.parallelMs / 1000)).toFixed(0)} calls/s)`,
    );
  } finally {
    await app.stop();
  }
}

await startupBenchmark();
await invokeBenchmark();
