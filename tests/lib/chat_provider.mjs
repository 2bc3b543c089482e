// A small model provider of our own for the tests: plain HTTP on loopback, speaking the streamed
// chat-completions protocol. Each request plays the next queued answer (or what a queued function
// of the request's body returns):
//   { status, json } or { status, text }          a refusal with that body (and `headers`)
//   { chunks: [CHUNK, ...], end }                 a Server-Sent Events stream; CHUNK is an object
//       (sent as one data line), { raw: 'text' }, { pauseMs: n } or { waitFor: promise }
//       end: 'done' (default: "data: [DONE]" then close), 'close' (close without [DONE]),
//       'cut' (destroy the socket), 'hold' (keep the stream open until the client goes)
// Every request is recorded with its headers, its parsed body and when its connection closed.
import http from 'node:http';

export const chunk = (delta, extra = {}) => ({
  id: 'chatcmpl-test',
  object: 'chat.completion.chunk',
  created: 1,
  model: 'test-model',
  choices: [{ index: 0, delta, finish_reason: null, ...extra }],
});
export const finish = (reason = 'stop') => chunk({}, { finish_reason: reason });
export const usage = (prompt, completion) => ({
  id: 'chatcmpl-test', object: 'chat.completion.chunk', created: 1, model: 'test-model', choices: [],
  usage: { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion },
});
// The text as one chunk per word, the way providers stream it.
export const textChunks = (text) => (text.match(/\S+\s*|\s+/g) ?? []).map((piece) => chunk({ content: piece }));
// One tool call whose arguments text is split into `parts` fragments over as many chunks.
export function toolCallChunks(index, id, name, args, parts = 3) {
  const text = JSON.stringify(args);
  const size = Math.ceil(text.length / parts);
  const out = [chunk({ tool_calls: [{ index, id, type: 'function', function: { name, arguments: '' } }] })];
  for (let i = 0; i < text.length; i += size) {
    out.push(chunk({ tool_calls: [{ index, function: { arguments: text.slice(i, i + size) } }] }));
  }
  return out;
}

export async function startChatProvider() {
  const queue = [];
  const requests = [];
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    let text = '';
    for await (const piece of req) text += piece;
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {}
    const record = { method: req.method, url: req.url, headers: req.headers, body, closed: false };
    let markClosed;
    record.closedPromise = new Promise((resolve) => (markClosed = resolve));
    res.on('close', () => {
      record.closed = true;
      markClosed();
    });
    requests.push(record);
    const next = queue.shift() ?? { status: 500, json: { error: { message: 'The test provider has nothing queued.' } } };
    const play = typeof next === 'function' ? next(body) : next;
    if (play.holdHead) return;
    if (play.status) {
      const payload = play.text ?? JSON.stringify(play.json ?? {});
      res.writeHead(play.status, { 'content-type': play.text ? 'text/plain' : 'application/json', ...play.headers });
      res.end(payload);
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    for (const c of play.chunks ?? []) {
      if (record.closed) return;
      if ('pauseMs' in c) await new Promise((r) => setTimeout(r, c.pauseMs));
      else if ('waitFor' in c) await c.waitFor;
      else if ('raw' in c) res.write(c.raw);
      else res.write(`data: ${JSON.stringify(c)}\n\n`);
    }
    const end = play.end ?? 'done';
    if (end === 'hold') return;
    if (end === 'cut') return res.socket.destroy();
    if (end === 'done') res.write('data: [DONE]\n\n');
    res.end();
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    queue: (...plays) => queue.push(...plays),
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
