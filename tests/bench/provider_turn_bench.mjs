// Benchmark of the stand-in's provider turn (figures printed, nothing asserted):
//   node tests/bench/provider_turn_bench.mjs
// The stand-in in this process, a test provider on loopback that writes its whole stream at
// once, and a client reading the stand-in's events over TLS:
// - the relay: time to the first "delta" event and to "done" for N text pieces, pieces a second;
// - Stop: from the client closing its connection to the provider's request being closed.
import https from 'node:https';
import { readFileSync } from 'node:fs';

import { finish, startChatProvider, textChunks, toolCallChunks, usage } from '../lib/chat_provider.mjs';
import { standin, stopStandin, userMessage } from '../service/support.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const PIECES = Number(process.env.PIECES ?? 2000);

const provider = await startChatProvider();
const service = await standin({}, {
  models: [{ key: 'remote', name: 'Remote', provider: 'bench', modelType: 'chat', baseUrl: provider.baseUrl, model: 'm' }],
});
const ca = readFileSync(service.caFile);

function post(path, body, headers = {}) {
  return https.request(`${service.origin}${path}`, {
    method: 'POST', ca, headers: { 'x-zandrel-client': 'desktop', 'content-type': 'application/json', ...headers },
  }).end(JSON.stringify(body));
}

const token = await new Promise((resolve, reject) => {
  post('/api/auth/login', { email: 'demo@zandrel.test', password: 'correct horse', remember: false })
    .on('response', (res) => { res.resume(); resolve(res.headers['x-session-token']); })
    .on('error', reject);
});

function turn() {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    let first = null;
    let text = '';
    const req = post('/api/zandrel/turn', { messages: [userMessage('bench')], model: 'remote' }, { authorization: `Bearer ${token}` });
    req.on('error', reject);
    req.on('response', (res) => {
      res.setEncoding('utf8');
      res.on('data', (d) => {
        if (first === null && d.includes('event: delta')) first = performance.now() - started;
        text += d;
      });
      res.on('end', () => resolve({ first, total: performance.now() - started, done: text.includes('event: done') }));
    });
  });
}

const words = Array.from({ length: PIECES }, (_, i) => `word${i} `).join('');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const firsts = [];
const totals = [];
for (let i = 0; i < RUNS; i++) {
  provider.queue({ chunks: [...textChunks(words), ...toolCallChunks(0, 'c', 'read_file', { path: 'a' }, 20), finish('tool_calls'), usage(10, PIECES)] });
  const r = await turn();
  if (!r.done) throw new Error('the turn did not finish');
  firsts.push(r.first);
  totals.push(r.total);
}
console.log(`relay of ${PIECES} text pieces + 1 tool call in 21 pieces, ${RUNS} runs (median):`);
console.log(`  first delta after ${median(firsts).toFixed(1)} ms, done after ${median(totals).toFixed(1)} ms, ` +
  `${Math.round(PIECES / (median(totals) / 1000))} pieces/s`);

const stops = [];
for (let i = 0; i < RUNS; i++) {
  provider.queue({ chunks: textChunks('held open'), end: 'hold' });
  const seen = provider.requests.length;
  const req = post('/api/zandrel/turn', { messages: [userMessage('bench')], model: 'remote' }, { authorization: `Bearer ${token}` });
  req.on('error', () => {});
  await new Promise((resolve) => req.on('response', (res) => res.once('data', resolve)));
  const record = provider.requests[seen];
  const started = performance.now();
  req.destroy();
  await record.closedPromise;
  stops.push(performance.now() - started);
}
console.log(`Stop: provider request closed ${median(stops).toFixed(2)} ms (median of ${RUNS}) after the client closed`);

stopStandin(service);
await provider.close();
process.exit(0);
