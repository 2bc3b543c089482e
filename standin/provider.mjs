// A real model behind the turn: a models-list entry that names an OpenAI-compatible
// chat-completions endpoint instead of a scenario. The program's thread is translated into chat
// messages under our system prompt, with the ten project tools as function definitions; the
// provider's streamed text goes out as "delta" events as it arrives, its tool-call fragments are
// collected, and one "done" event carries the turn result. The API key is read from the
// environment variable that the entry names and is sent to that provider only.
//
// Model entry (in the models list of settings.json):
//   { "key", "name", "provider", "modelType": "chat",
//     "baseUrl": "https://host/v1",            // the endpoint's base; /chat/completions is added
//     "model": "provider-model-name",
//     "apiKeyEnv": "VARIABLE",                 // optional: no Authorization header without it
//     "prices": { "inputUsdPerMillionTokens", "outputUsdPerMillionTokens" },  // optional
//     "connectTimeoutMs": 15000,               // optional: connecting
//     "idleTimeoutMs": 300000,                 // optional: waiting for the answer or the next piece
//     "maxTokens": 8192, "temperature": 0.2 }  // optional, passed on when given
import crypto from 'node:crypto';

const DEFAULT_CONNECT_MS = 15000;
const DEFAULT_IDLE_MS = 300000;

export const SYSTEM_PROMPT = `You are Zandrel, a coding agent working inside the user's project on their computer. Each user \
message holds the request, then "OPEN PROJECT:" with the project's folder, an index line and the \
project's instructions (the text of ZANDREL.md). Follow those instructions.

You act only through the tools. The program carries them out and answers each call with its \
result as JSON; a failed call answers {"error": "...", "conflict": true|false}.

Rules the program enforces:
- Paths are project-relative, with "/" as separator (for example "src/app.js"); never absolute \
paths, never "..". Protected secret files (such as .env) cannot be read or changed.
- Look before you change: use list_directory, read_file, read_files and search_files.
- Before any change, call propose_plan with a short summary and the steps. The user approves or \
rejects the plan; no write runs before a plan of this request was approved. Wait for the answer: \
do not call other tools in the same message as propose_plan.
- Every change of an existing file (write_file, apply_patch, delete_file) must pass as \
expected_hash the "hash" of the file from your latest read_file or read_files result of that \
file. After you changed a file, use the "newHash" of the edit result, or read the file again. A \
result whose "conflict" is true means the file changed since your read: read it again and redo \
the change on the new content.
- apply_patch replaces exactly one occurrence of "search", which must match the file's current \
text exactly (spaces and line ends included); give enough surrounding lines to make it unique. \
For large changes write the whole file with write_file. create_file makes a file that must not \
exist yet.
- The user may reject a single write; its result then says so. Do not retry it unchanged.
- When the work is done, call complete_task with a short summary of what changed. If the request \
needs no change, answer in plain text without tools.

Keep your messages short: say what you are about to do, then call the tools.`;

const fn = (name, description, properties = {}, required = Object.keys(properties)) => ({
  type: 'function',
  function: { name, description, parameters: { type: 'object', properties, required, additionalProperties: false } },
});
const text = (description) => ({ type: 'string', description });
const pathArg = text('Project-relative path with "/" separators, for example "src/app.js".');
const hashArg = text('The "hash" of this file from your latest read of it (64 hexadecimal characters).');

export const TOOLS = [
  fn('propose_plan', 'Propose the plan for the requested change and wait for the user to approve it. Required before any write.', {
    summary: text('One line: what the change does.'),
    steps: { type: 'array', items: { type: 'string' }, description: 'The steps, in order, each one short sentence.' },
  }),
  fn('list_directory', 'List the whole project tree: every folder and file with its project-relative path (protected secret files are left out).'),
  fn('read_file', 'Read one text file of the project. Answers {content, hash, path, protected}; credentials in the content are redacted.', {
    path: pathArg,
  }),
  fn('read_files', 'Read several text files of the project at once. Answers a list of {content, hash, path, protected}.', {
    paths: { type: 'array', items: pathArg, description: 'Project-relative paths.' },
  }),
  fn('search_files', 'Search the project: file paths that contain the query, and lines that match it as a regular expression (or, when it is no valid expression, as case-insensitive text). Answers entries "path: filename match" and "path:line:text".', {
    query: text('A regular expression or plain text.'),
  }),
  fn('write_file', 'Write the whole content of a file, replacing it (or creating it when it does not exist). Needs an approved plan.', {
    path: pathArg,
    content: text('The complete new content of the file.'),
    expected_hash: text('For an existing file: the "hash" of this file from your latest read of it. Leave out for a new file.'),
  }, ['path', 'content']),
  fn('create_file', 'Create a new file that does not exist yet (its folders are made as needed). Needs an approved plan.', {
    path: pathArg,
    content: text('The content of the new file.'),
  }),
  fn('apply_patch', 'Replace the one occurrence of "search" in a file by "replacement". Fails when the text occurs zero or several times. Needs an approved plan.', {
    path: pathArg,
    expected_hash: hashArg,
    search: text('Exact text of the file to replace, unique in the file.'),
    replacement: text('The text to put in its place.'),
  }),
  fn('delete_file', 'Delete a file of the project. Needs an approved plan.', {
    path: pathArg,
    expected_hash: hashArg,
  }),
  fn('complete_task', 'Finish the task once the work is done; the user then reviews the changes.', {
    summary: text('A short summary of what was changed.'),
  }),
];

const NOT_RUN = JSON.stringify({ error: 'This call was not run.' });

function chatToolCall(call) {
  const args = call?.function?.arguments;
  return {
    id: String(call?.id ?? ''),
    type: 'function',
    function: {
      name: String(call?.function?.name ?? ''),
      arguments: typeof args === 'string' ? args : JSON.stringify(args ?? {}),
    },
  };
}

// The program's thread (user, assistant with tool calls, tool results) as chat messages after our
// system prompt. Chat endpoints refuse a thread in which an assistant's tool call has no answer,
// or a tool message answers no call; the program leaves calls unanswered when a plan or a write
// parks a run and when a run is stopped, so each such call is answered with "not run".
export function toChatMessages(thread) {
  const out = [{ role: 'system', content: SYSTEM_PROMPT }];
  let open = [];  // ids of the latest assistant message's calls still without an answer
  const closeOpen = () => {
    for (const id of open) out.push({ role: 'tool', tool_call_id: id, content: NOT_RUN });
    open = [];
  };
  for (const m of Array.isArray(thread) ? thread : []) {
    if (!m || typeof m !== 'object') continue;
    const content = typeof m.content === 'string' ? m.content : '';
    if (m.role === 'tool') {
      const id = String(m.tool_call_id ?? '');
      if (!open.includes(id)) continue;
      open = open.filter((x) => x !== id);
      out.push({ role: 'tool', tool_call_id: id, content });
      continue;
    }
    if (m.role !== 'user' && m.role !== 'assistant') continue;
    closeOpen();
    if (m.role === 'user') {
      out.push({ role: 'user', content });
      continue;
    }
    const calls = (Array.isArray(m.tool_calls) ? m.tool_calls : []).map(chatToolCall);
    if (calls.length === 0) {
      out.push({ role: 'assistant', content });
      continue;
    }
    out.push({ role: 'assistant', content: content === '' ? null : content, tool_calls: calls });
    open = calls.map((c) => c.id);
  }
  closeOpen();
  return out;
}

// ---- configuration ----

// Checks the provider entries of the models list at start, so that a mistake shows at once.
export function checkProviderModel(model) {
  const where = `model ${JSON.stringify(model.key)}`;
  for (const field of Object.keys(model)) {
    if (/key|token|secret|password/i.test(field) && !['key', 'apiKeyEnv', 'maxTokens'].includes(field)) {
      throw new Error(`${where}: no key in the settings file (field "${field}"); put it in an environment variable and name that variable in "apiKeyEnv"`);
    }
  }
  let url;
  try {
    url = new URL(model.baseUrl);
  } catch {
    throw new Error(`${where}: baseUrl is not a URL`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error(`${where}: baseUrl must be http or https`);
  if (url.username || url.password) throw new Error(`${where}: put the key in the variable named by apiKeyEnv, not in baseUrl`);
  if (typeof model.model !== 'string' || !model.model) throw new Error(`${where}: "model" must name the provider's model`);
  if (model.apiKeyEnv !== undefined && (typeof model.apiKeyEnv !== 'string' || !/^[A-Za-z_][A-Za-z0-9_]*$/.test(model.apiKeyEnv))) {
    throw new Error(`${where}: apiKeyEnv must be the name of an environment variable`);
  }
  for (const k of ['connectTimeoutMs', 'idleTimeoutMs']) {
    if (model[k] !== undefined && !(Number.isInteger(model[k]) && model[k] > 0)) throw new Error(`${where}: ${k} must be a positive whole number`);
  }
  for (const k of ['inputUsdPerMillionTokens', 'outputUsdPerMillionTokens']) {
    const v = model.prices?.[k];
    if (v !== undefined && !(typeof v === 'number' && v >= 0)) throw new Error(`${where}: prices.${k} must be a number of dollars`);
  }
}

export const isProviderModel = (model) => model != null && typeof model === 'object' && 'baseUrl' in model;

// ---- the turn ----

let library;
const dispatchers = new WeakMap();
async function loadLibrary() {
  if (!library) {
    try {
      const [{ default: OpenAI }, undici] = await Promise.all([import('openai'), import('undici')]);
      library = { OpenAI, undici };
    } catch {
      throw new Error('The stand-in\'s packages are missing: run "npm ci" in standin/.');
    }
  }
  return library;
}

const seconds = (ms) => `${Number((ms / 1000).toFixed(1))} s`;

// JSON nested deeper than the stack allows: reading or quoting it overflows the call stack.
const tooDeep = (err) => err instanceof RangeError && /call stack/i.test(err.message);

function causeChain(err) {
  const chain = [];
  for (let e = err; e && chain.length < 6; e = e.cause) chain.push(e);
  return chain;
}

// The provider's own words for a refusal: the error object's message, else the body's text.
function providerMessage(err) {
  const e = err?.error;
  if (typeof e?.message === 'string' && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  if (typeof err?.message === 'string') return err.message.replace(/^\d{3}\s*/, '');
  return '';
}

export async function runProviderTurn({ res, body, model, env, sendJson }) {
  const key = model.apiKeyEnv ? env[model.apiKeyEnv] : undefined;
  // Provider texts may repeat the key; they are also cut to a readable length.
  const redact = (s) => {
    let out = String(s);
    if (key) out = out.split(key).join('[redacted]');
    return out.length > 2000 ? out.slice(0, 2000) + '…' : out;
  };
  if (model.apiKeyEnv && !key) {
    return sendJson(res, 503, { error: `${model.name} needs an API key in the environment variable ${model.apiKeyEnv}, which is not set for the stand-in.` });
  }
  let lib;
  try {
    lib = await loadLibrary();
  } catch (err) {
    return sendJson(res, 503, { error: err.message });
  }
  const connectMs = model.connectTimeoutMs ?? DEFAULT_CONNECT_MS;
  const idleMs = model.idleTimeoutMs ?? DEFAULT_IDLE_MS;

  // The program's cancel closes our response: the provider request ends with it.
  const abort = new AbortController();
  let gone = false;
  res.on('close', () => {
    gone = true;
    abort.abort();
  });
  let idled = false;
  let idleTimer;
  const arm = () => {
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      idled = true;
      abort.abort();
    }, idleMs);
  };

  // Proxies from HTTP_PROXY, HTTPS_PROXY and NO_PROXY; TLS trust from Node's store (and
  // NODE_EXTRA_CA_CERTS). Redirects are refused so that the key never follows one elsewhere.
  // One connection pool per model entry, kept for the stand-in's life.
  let dispatcher = dispatchers.get(model);
  if (!dispatcher) {
    const fromEnv = (name) => env[name.toLowerCase()] ?? env[name] ?? '';
    dispatcher = new lib.undici.EnvHttpProxyAgent({
      httpProxy: fromEnv('HTTP_PROXY'),
      httpsProxy: fromEnv('HTTPS_PROXY'),
      noProxy: fromEnv('NO_PROXY'),
      connect: { timeout: connectMs },
      headersTimeout: idleMs,
      bodyTimeout: idleMs,
    });
    dispatchers.set(model, dispatcher);
  }
  // The client words every failure of a request that mentions a time-out as its own "Request
  // timed out." without the cause: the request's own failure is kept so that the message can
  // name the limit that ran out.
  let requestFailure = null;
  const fetch = async (url, init = {}) => {
    const headers = new Headers(init.headers);
    if (!key) headers.delete('authorization');
    try {
      return await lib.undici.fetch(url, { ...init, headers, dispatcher, redirect: 'error' });
    } catch (err) {
      requestFailure = err;
      throw err;
    }
  };
  const client = new lib.OpenAI({
    apiKey: key || 'unused',
    baseURL: model.baseUrl,
    organization: null,
    project: null,
    maxRetries: 0,
    timeout: idleMs + connectMs,
    fetch,
    logLevel: 'off',
  });
  const request = {
    model: model.model,
    messages: toChatMessages(body.messages),
    tools: TOOLS,
    tool_choice: 'auto',
    stream: true,
    stream_options: { include_usage: true },
  };
  if (model.maxTokens !== undefined) request.max_tokens = model.maxTokens;
  if (model.temperature !== undefined) request.temperature = model.temperature;

  let streaming = false;
  const describe = (err) => {
    if (idled) return `The model provider sent nothing for ${seconds(idleMs)}.`;
    if (tooDeep(err)) return `The model provider sent ${streaming ? 'a chunk' : 'an answer'} nested too deep to read.`;
    const chain = [...causeChain(err), ...causeChain(requestFailure)];
    if (chain.some((e) => e?.code === 'UND_ERR_CONNECT_TIMEOUT')) return `The model provider could not be reached within ${seconds(connectMs)}.`;
    if (chain.some((e) => e?.code === 'UND_ERR_HEADERS_TIMEOUT' || e?.code === 'UND_ERR_BODY_TIMEOUT')) {
      return `The model provider sent nothing for ${seconds(idleMs)}.`;
    }
    const status = err?.status;
    if (typeof status === 'number') return redact(`The model provider refused the request (${status}): ${providerMessage(err) || 'no reason given'}`);
    if (err?.constructor?.name === 'APIError' || err?.error) return redact(`The model provider reported an error: ${providerMessage(err) || 'no reason given'}`);
    if (err instanceof SyntaxError) return redact(`The model provider sent a malformed chunk: ${err.message}`);
    const root = chain.at(-1);
    if (root?.message === 'unexpected redirect') return 'The model provider redirected the request elsewhere; the stand-in follows no redirect. Check baseUrl.';
    return redact(`The model provider could not be reached: ${root?.message || err?.message || String(err)}`);
  };

  let stream;
  let single = null;  // the text of an answer that came as one JSON body
  arm();
  try {
    const { data, response } = await client.chat.completions.create(request, { signal: abort.signal }).withResponse();
    stream = data;
    if (/^application\/([\w.-]+\+)?json\b/i.test(response.headers.get('content-type') ?? '')) single = await response.text();
  } catch (err) {
    clearTimeout(idleTimer);
    if (gone) return;
    return sendJson(res, 502, { error: describe(err) });
  }
  if (single !== null) {
    // A provider that does not stream answers the whole completion at once, whatever we ask.
    clearTimeout(idleTimer);
    if (gone) return;
    let body = null;
    try {
      body = JSON.parse(single);
    } catch {}
    const error = body?.error
      ? redact(`The model provider reported an error: ${providerMessage(body) || 'no reason given'}`)
      : 'The model provider answered with one JSON body instead of a stream: it ignored "stream": true.';
    return sendJson(res, 502, { error });
  }
  streaming = true;
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
  const event = (name, data) => {
    if (!gone) res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
  };

  let content = '';
  let finished = false;
  let reported = null;
  const calls = [];  // by the provider's index
  // A fragment belongs to the call of its index; without one, to the call of its id, else to a
  // new call when it brings an id, else to the latest call.
  const callAt = (fragment) => {
    let i = fragment.index;
    if (!Number.isInteger(i) || i < 0 || i > 255) {
      const byId = fragment.id ? calls.findIndex((c) => c?.id === fragment.id) : -1;
      i = byId >= 0 ? byId : fragment.id || calls.length === 0 ? calls.length : calls.length - 1;
    }
    calls[i] ??= { id: '', name: '', arguments: '' };
    return calls[i];
  };
  let failure = null;
  try {
    for await (const piece of stream) {
      arm();
      if (gone) break;
      if (piece?.usage) reported = piece.usage;
      const choice = piece?.choices?.find((c) => (c?.index ?? 0) === 0);
      if (!choice) continue;
      const delta = choice.delta ?? {};
      if (typeof delta.content === 'string' && delta.content !== '') {
        content += delta.content;
        event('delta', { text: delta.content });
      }
      for (const fragment of Array.isArray(delta.tool_calls) ? delta.tool_calls : []) {
        if (!fragment || typeof fragment !== 'object') continue;
        const call = callAt(fragment);
        if (typeof fragment?.id === 'string' && fragment.id && !call.id) call.id = fragment.id;
        const name = fragment?.function?.name;
        if (typeof name === 'string' && name && name !== call.name) call.name += name;
        const args = fragment?.function?.arguments;
        if (typeof args === 'string') call.arguments += args;
        else if (args && typeof args === 'object') call.arguments += JSON.stringify(args);
      }
      if (choice.finish_reason) finished = true;
    }
    if (idled) failure = describe(null);
    else if (!gone && !finished) failure = 'The model provider\'s answer was cut short: the stream ended before the answer was complete.';
  } catch (err) {
    // The provider's own error, a malformed or too deeply nested chunk or a time limit are told as
    // such; any other failure while reading means the answer broke off.
    const told = idled || err instanceof SyntaxError || tooDeep(err) || err?.error || typeof err?.status === 'number' ||
      causeChain(err).some((e) => /^UND_ERR_(BODY|HEADERS|CONNECT)_TIMEOUT$/.test(e?.code ?? ''));
    failure = told ? describe(err) : `The model provider's answer was cut short: ${redact(causeChain(err).at(-1)?.message ?? err)}`;
  } finally {
    clearTimeout(idleTimer);
  }
  if (gone) return;
  if (failure) {
    event('error', { error: failure });
    return res.end();
  }

  const toolCalls = calls.filter(Boolean).map((c) => ({
    id: c.id || `call_${crypto.randomBytes(8).toString('hex')}`,
    type: 'function',
    function: { name: c.name, arguments: c.arguments === '' ? '{}' : c.arguments },
  }));
  const inputTokens = Number(reported?.prompt_tokens) || 0;
  const outputTokens = Number(reported?.completion_tokens) || 0;
  const prices = model.prices ?? {};
  const providerCostUsd = (inputTokens * (prices.inputUsdPerMillionTokens ?? 0) + outputTokens * (prices.outputUsdPerMillionTokens ?? 0)) / 1e6;
  event('done', {
    model: { key: model.key, name: model.name },
    message: { content, toolCalls },
    usage: { inputTokens, outputTokens, providerCostUsd },
  });
  res.end();
}
