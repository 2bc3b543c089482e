#!/usr/bin/env node
// A local stand-in for the maker's service, for running and testing the program end to end.
// HTTPS on loopback only, with its own development CA made at first start; accounts from a
// settings file with salted password hashes; random session tokens checked on every request;
// the models list; usage events appended to a log file; and the turn endpoint streaming
// Server-Sent Events from scripted scenarios or from a chat-completions endpoint.
//
//   node standin/server.mjs [--port 8787] [--host 127.0.0.1] [--data DIR]
// A model of the list may instead name an OpenAI-compatible endpoint (provider.mjs); the
// scripted models need no package, the provider turn the ones of standin/package.json.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkProviderModel, isProviderModel, runProviderTurn } from './provider.mjs';
import { loadScenarios, runTurn } from './scenario.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);
const MAX_BODY = 64 * 1024 * 1024;

function parseArgs(argv) {
  const opts = {
    port: Number(process.env.ZANDREL_STANDIN_PORT ?? 8787),
    host: process.env.ZANDREL_STANDIN_HOST ?? '127.0.0.1',
    data: process.env.ZANDREL_STANDIN_DIR ?? path.join(here, '.data'),
    scenarios: process.env.ZANDREL_STANDIN_SCENARIOS ?? path.join(here, 'scenarios'),
  };
  for (let i = 0; i < argv.length; i++) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--port') opts.port = Number(value), i++;
    else if (flag === '--host') opts.host = value, i++;
    else if (flag === '--data') opts.data = path.resolve(value), i++;
    else if (flag === '--scenarios') opts.scenarios = path.resolve(value), i++;
    else throw new Error(`unknown argument ${flag}`);
  }
  if (!LOOPBACK.has(opts.host)) throw new Error(`the stand-in listens on loopback only, not on ${opts.host}`);
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('invalid --port');
  return opts;
}

// ---- development CA and server certificate, made once with the openssl command ----

function ensureCertificates(dir) {
  const ca = path.join(dir, 'ca.pem');
  const key = path.join(dir, 'server.key');
  const cert = path.join(dir, 'server.pem');
  if (fs.existsSync(ca) && fs.existsSync(key) && fs.existsSync(cert)) return { ca, key, cert };
  const tmp = fs.mkdtempSync(path.join(dir, 'certs-'));
  const run = (...args) => execFileSync('openssl', args, { cwd: tmp, stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3650',
    '-subj', '/CN=Zandrel stand-in development CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  run('req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(tmp, 'ext.cnf'),
    'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nbasicConstraints=CA:FALSE\n' +
    'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '825', '-extfile', 'ext.cnf');
  for (const name of ['ca.key', 'server.key']) fs.chmodSync(path.join(tmp, name), 0o600);
  fs.renameSync(path.join(tmp, 'ca.key'), path.join(dir, 'ca.key'));
  fs.renameSync(path.join(tmp, 'server.key'), key);
  fs.renameSync(path.join(tmp, 'server.pem'), cert);
  fs.renameSync(path.join(tmp, 'ca.pem'), ca);  // last: its presence means the set is complete
  fs.rmSync(tmp, { recursive: true, force: true });
  return { ca, key, cert };
}

// ---- accounts ----

function hashPassword(password, salt) {
  return crypto.scryptSync(password, Buffer.from(salt, 'hex'), 64).toString('hex');
}

function makeAccount(email, name, role, password) {
  const salt = crypto.randomBytes(16).toString('hex');
  return { email, name, role, salt, passwordHash: hashPassword(password, salt) };
}

const DEFAULT_MODELS = [
  { key: 'standin-default', name: 'Stand-in · Project map', provider: 'stand-in', modelType: 'chat', scenario: 'default' },
  { key: 'standin-chat', name: 'Stand-in · Chat only', provider: 'stand-in', modelType: 'chat', scenario: 'chat' },
  { key: 'standin-slow', name: 'Stand-in · Slow stream', provider: 'stand-in', modelType: 'chat', scenario: 'slow' },
  { key: 'standin-error', name: 'Stand-in · Failing model', provider: 'stand-in', modelType: 'chat', scenario: 'error' },
];

// The settings file: accounts with salted password hashes, and the models list. The demo
// account's password comes from ZANDREL_DEMO_PASSWORD when set; otherwise a random one is made at
// first start and written to demo-password.txt beside the settings (readable by the owner only).
function loadSettings(dir) {
  const file = path.join(dir, 'settings.json');
  let settings = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
  let changed = false;
  if (!settings) {
    settings = { demoEmail: process.env.ZANDREL_DEMO_EMAIL || 'demo@zandrel.test', accounts: [], models: DEFAULT_MODELS };
    changed = true;
  }
  settings.accounts ??= [];
  settings.models ??= DEFAULT_MODELS;
  const demoEmail = process.env.ZANDREL_DEMO_EMAIL || settings.demoEmail || 'demo@zandrel.test';
  const envPassword = process.env.ZANDREL_DEMO_PASSWORD;
  let demo = settings.accounts.find((a) => a.email === demoEmail);
  if (envPassword) {
    if (!demo || hashPassword(envPassword, demo.salt) !== demo.passwordHash) {
      settings.accounts = settings.accounts.filter((a) => a.email !== demoEmail);
      settings.accounts.push(makeAccount(demoEmail, 'Demo User', 'developer', envPassword));
      changed = true;
    }
  } else if (!demo) {
    const password = crypto.randomBytes(12).toString('base64url');
    settings.accounts.push(makeAccount(demoEmail, 'Demo User', 'developer', password));
    fs.writeFileSync(path.join(dir, 'demo-password.txt'), password + '\n', { mode: 0o600 });
    changed = true;
  }
  settings.demoEmail = demoEmail;
  if (changed) fs.writeFileSync(file, JSON.stringify(settings, null, 2) + '\n', { mode: 0o600 });
  return settings;
}

// Each model plays a scenario or names a chat-completions endpoint (provider.mjs).
function checkModels(models) {
  if (!Array.isArray(models)) throw new Error('settings.json: "models" must be a list');
  const keys = new Set();
  models.forEach((model, i) => {
    if (!model || typeof model !== 'object' || typeof model.key !== 'string' || !model.key || typeof model.name !== 'string') {
      throw new Error(`settings.json: model number ${i + 1} needs a "key" and a "name"`);
    }
    if (keys.has(model.key)) throw new Error(`settings.json: the model key ${JSON.stringify(model.key)} is used twice`);
    keys.add(model.key);
    if (isProviderModel(model)) checkProviderModel(model);
    else if (typeof model.scenario !== 'string') throw new Error(`settings.json: model ${JSON.stringify(model.key)} needs a "scenario" or a "baseUrl"`);
  });
}

// ---- sessions: random tokens, stored only as their SHA-256 so the file holds no usable token ----

class Sessions {
  constructor(file) {
    this.file = file;
    this.map = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
    this.onIssue = null;  // tests in the same process can watch the tokens handed out
  }
  static digest(token) {
    return crypto.createHash('sha256').update(token).digest('hex');
  }
  create(email, remember) {
    const token = crypto.randomBytes(32).toString('base64url');
    this.map[Sessions.digest(token)] = { email, remember: !!remember, created: new Date().toISOString() };
    this.save();
    this.onIssue?.(token);
    return token;
  }
  lookup(token) {
    return typeof token === 'string' && token ? this.map[Sessions.digest(token)] : undefined;
  }
  save() {
    fs.writeFileSync(this.file, JSON.stringify(this.map) + '\n', { mode: 0o600 });
  }
}

// ---- HTTP ----

function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(body);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(Object.assign(new Error('too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readJson(req) {
  const text = await readBody(req);
  try {
    return JSON.parse(text);
  } catch {
    throw Object.assign(new Error('The request body is not valid JSON.'), { status: 400 });
  }
}

function bearer(req) {
  const header = req.headers.authorization ?? '';
  return header.startsWith('Bearer ') ? header.slice(7) : '';
}

function publicUser(account) {
  return { name: account.name, email: account.email, role: account.role };
}

export async function startStandin(options = {}) {
  const opts = { ...parseArgs([]), ...options };
  if (!LOOPBACK.has(opts.host)) throw new Error(`the stand-in listens on loopback only, not on ${opts.host}`);
  fs.mkdirSync(opts.data, { recursive: true, mode: 0o700 });
  const certs = ensureCertificates(opts.data);
  const settings = loadSettings(opts.data);
  checkModels(settings.models);
  const env = opts.env ?? process.env;
  const sessions = new Sessions(path.join(opts.data, 'sessions.json'));
  const usageLog = path.join(opts.data, 'usage.log');
  const scenarios = loadScenarios(opts.scenarios);

  const accountOf = (req) => {
    const session = sessions.lookup(bearer(req));
    return session && settings.accounts.find((a) => a.email === session.email);
  };

  const handle = async (req, res) => {
    const url = new URL(req.url, 'https://stand-in');
    const route = `${req.method} ${url.pathname}`;
    if (req.headers['x-zandrel-client'] !== 'desktop') {
      return sendJson(res, 400, { error: 'Unknown client.' });
    }
    if (route === 'POST /api/auth/login') {
      const body = await readJson(req);
      const email = typeof body?.email === 'string' ? body.email : '';
      const password = typeof body?.password === 'string' ? body.password : '';
      const account = settings.accounts.find((a) => a.email.toLowerCase() === email.trim().toLowerCase());
      const candidate = Buffer.from(hashPassword(password, account?.salt ?? '00'), 'hex');
      const stored = Buffer.from(account?.passwordHash ?? '00'.repeat(64), 'hex');
      if (!account || candidate.length !== stored.length || !crypto.timingSafeEqual(candidate, stored)) {
        return sendJson(res, 401, { error: 'Wrong e-mail or password.' });
      }
      const token = sessions.create(account.email, body.remember === true);
      return sendJson(res, 200, { user: publicUser(account) }, { 'x-session-token': token });
    }
    const account = accountOf(req);
    if (!account) return sendJson(res, 401, { error: 'Your session has expired. Sign in again.' });
    if (route === 'GET /api/auth/me') return sendJson(res, 200, { user: publicUser(account) });
    if (route === 'GET /api/models') {
      return sendJson(res, 200, { models: settings.models.map(({ key, name, provider, modelType }) => ({ key, name, provider, modelType })) });
    }
    if (route === 'POST /api/analytics/event') {
      const body = await readJson(req);
      if (typeof body?.eventType !== 'string' || typeof body?.source !== 'string') {
        return sendJson(res, 400, { error: 'An event needs eventType and source.' });
      }
      const line = JSON.stringify({ time: new Date().toISOString(), email: account.email, eventType: body.eventType, source: body.source });
      fs.appendFileSync(usageLog, line + '\n', { mode: 0o600 });
      return sendJson(res, 200, { ok: true });
    }
    if (route === 'POST /api/zandrel/turn') {
      const body = await readJson(req);
      if (!Array.isArray(body?.messages)) return sendJson(res, 400, { error: 'The turn needs the conversation.' });
      // The one place that picks the turn's model: the first of the list when the request names
      // none; a name the list does not hold is refused, whatever the conversation asks for.
      const model = body.model == null ? settings.models[0] : settings.models.find((m) => m.key === body.model);
      if (!model && body.model != null) return sendJson(res, 400, { error: `Unknown model: ${body.model}` });
      if (isProviderModel(model)) return runProviderTurn({ res, body, model, env, sendJson });
      return runTurn({ req, res, body, model, scenarios, sendJson });
    }
    return sendJson(res, 404, { error: 'Not found.' });
  };

  const server = https.createServer({ key: fs.readFileSync(certs.key), cert: fs.readFileSync(certs.cert) }, (req, res) => {
    handle(req, res).catch((err) => {
      if (res.headersSent) return res.destroy();
      sendJson(res, err.status ?? 500, { error: err.status ? err.message : 'The stand-in failed.' });
      if (!err.status) console.error(err);
    });
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, opts.host, resolve);
  });
  const port = server.address().port;
  const host = opts.host.includes(':') ? `[${opts.host}]` : opts.host;
  return { server, port, origin: `https://${host}:${port}`, caFile: certs.ca, dataDir: opts.data, settings, sessions };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    const opts = parseArgs(process.argv.slice(2));
    const s = await startStandin(opts);
    const passwordFile = path.join(s.dataDir, 'demo-password.txt');
    console.log(`stand-in listening on ${s.origin}`);
    console.log(`development CA: ${s.caFile}`);
    console.log(`demo account: ${s.settings.demoEmail} (password: ${process.env.ZANDREL_DEMO_PASSWORD ? 'from ZANDREL_DEMO_PASSWORD' : fs.existsSync(passwordFile) ? passwordFile : 'as set before'})`);
    const stop = () => s.server.close(() => process.exit(0)) && s.server.closeAllConnections();
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
  } catch (err) {
    console.error(`stand-in: ${err.message}`);
    process.exit(1);
  }
}
