// A hostile service answering values nested 10^3, 10^5 and 10^6 deep to every command that reads
// its answers, through the headless driver: each command answers its message, the program lives on.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import http from 'node:http';
import { test } from 'node:test';

import { keyringDriver } from './support.mjs';

test('every service answer nested too deep is refused with the command message', async () => {
  let depth = 0;
  let deep = false;
  const nested = () => '['.repeat(depth) + ']'.repeat(depth);
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.url === '/api/auth/login' && !deep) {
        res.writeHead(200, { 'content-type': 'application/json', 'x-session-token': 'deep-test-token' });
        res.end('{"user":{"email":"a@x"}}');
        return;
      }
      if (req.url === '/api/zandrel/turn') {
        if (depth % 2 === 0) {
          res.writeHead(200, { 'content-type': 'text/event-stream' });
          res.end(`event: delta\ndata: {"text":"a"}\n\nevent: done\ndata: ${nested()}\n\n`);
        } else {
          res.writeHead(500, { 'content-type': 'application/json' });
          res.end(`{"error":${nested()}}`);
        }
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json', 'x-session-token': 'deep-test-token' });
      res.end(`{"user":${nested()},"models":${nested()}}`);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const driver = await keyringDriver({ origin });
  let exit;
  try {
    assert.deepEqual(await driver.call('auth_login', { email: 'a@x', password: 'p', remember: true }), {
      channel: [],
      ok: { email: 'a@x' },
    });
    deep = true;
    const invalid = 'The server returned an invalid response (200 OK).';
    // Odd depths answer the turn with an error status, even ones with a stream.
    for (const d of [1000, 1001, 100000, 100001, 1000000, 1000001]) {
      depth = d;
      const cases = [
        ['auth_login', { email: 'a@x', password: 'p', remember: false }, 'The login server returned an invalid response.'],
        ['auth_restore', {}, invalid],
        ['models_list', {}, invalid],
        ['zandrel_event', { eventType: 'x', source: 'y' }, invalid],
      ];
      for (const [cmd, args, expected] of cases) {
        assert.deepEqual(await driver.call(cmd, args), { channel: [], err: expected }, `${cmd} ${d}`);
      }
      const turn = await driver.call('agent_turn', { messages: [], model: null, onEvent: '__CHANNEL__:7' });
      if (d % 2 === 0) {
        assert.match(turn.err, /parse error at line 1, column 128: .*nested deeper than 127 levels$/, `turn ${d}`);
        assert.deepEqual(turn.channel, [{ data: { text: 'a' }, event: 'delta' }], `turn ${d}`);
      } else {
        assert.deepEqual(turn, { channel: [], err: 'Model request failed (500 Internal Server Error).' }, `turn ${d}`);
      }
    }
  } finally {
    exit = await driver.close();
    server.close();
    rmSync(driver.home, { recursive: true, force: true });
  }
  assert.equal(exit, 0);
});
