// TLS and proxies of the service client with a CA made by this test: a certificate for the right
// address is trusted through SSL_CERT_FILE, one for another host name fails, an untrusted one
// fails, HTTPS_PROXY from the environment carries the request through a CONNECT tunnel, and a
// request with a credential follows redirects on the service's origin only.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { tempDir } from '../lib/env.mjs';
import { keyringDriver } from './support.mjs';

const dir = tempDir('zandrel-tls-');
const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

function issue(name, altNames) {
  openssl('req', ...ec, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`);
  writeFileSync(path.join(dir, `${name}.cnf`), `subjectAltName=${altNames}\nextendedKeyUsage=serverAuth\n`);
  openssl('x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', `${name}.pem`,
    '-days', '2', '-extfile', `${name}.cnf`);
  return { key: readFileSync(path.join(dir, `${name}.key`)), cert: readFileSync(path.join(dir, `${name}.pem`)) };
}

const servers = [];
async function serve(creds) {
  const server = https.createServer(creds, (req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json', 'x-session-token': 'tls-token' });
      res.end(JSON.stringify({ user: { email: 'tls@example.test' } }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  servers.push(server);
  return `https://127.0.0.1:${server.address().port}`;
}

let good, wrongHost, caFile;
before(async () => {
  openssl('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Zandrel test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  caFile = path.join(dir, 'ca.pem');
  good = await serve(issue('loopback', 'IP:127.0.0.1'));
  wrongHost = await serve(issue('other', 'DNS:other.test'));
});
after(() => {
  servers.forEach((s) => (s.closeAllConnections?.(), s.close()));
  rmSync(dir, { recursive: true, force: true });
});

const login = { email: 'a@b', password: 'p', remember: true };

test('the certificate must chain to a trusted CA and name the host', async () => {
  for (const [origin, ca, expected] of [
    [good, caFile, { ok: { email: 'tls@example.test' } }],
    [wrongHost, caFile, { err: `error sending request for url (${wrongHost}/api/auth/login)` }],
    [good, undefined, { err: `error sending request for url (${good}/api/auth/login)` }],
  ]) {
    const d = await keyringDriver({ origin, caFile: ca });
    try {
      const { channel, ...answer } = await d.call('auth_login', login);
      assert.deepEqual(answer, expected, origin);
    } finally {
      await d.close();
    }
  }
});

test('HTTPS_PROXY from the environment tunnels the request; NO_PROXY bypasses it', async () => {
  const tunnels = [];
  const proxy = http.createServer((req, res) => res.writeHead(405).end());
  proxy.on('connect', (req, client, head) => {
    tunnels.push(req.url);
    const [host, port] = req.url.split(':');
    const upstream = net.connect(Number(port), host, () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
  try {
    const d = await keyringDriver({ origin: good, caFile, env: { HTTPS_PROXY: proxyUrl } });
    const tunnelled = await d.call('auth_login', login);
    await d.close();
    assert.deepEqual(tunnelled.ok, { email: 'tls@example.test' }, tunnelled.err);
    assert.deepEqual(tunnels, [new URL(good).host]);
    const bypass = await keyringDriver({ origin: good, caFile, env: { HTTPS_PROXY: proxyUrl, NO_PROXY: '127.0.0.1' } });
    const bypassed = await bypass.call('auth_login', login);
    assert.deepEqual(bypassed.ok, { email: 'tls@example.test' }, bypassed.err);
    await bypass.close();
    assert.equal(tunnels.length, 1);
  } finally {
    proxy.close();
  }
});

// A request that carries a credential (the sign-in's password, the session token) follows a
// redirect only on the service's own origin: another port, another host or plain http fails the
// command with the redirect error before anything is sent there, even with an http proxy set,
// and nothing that the redirect answered is kept.
test('a credential never follows a redirect off the service origin', async () => {
  const creds = issue('both', 'IP:127.0.0.1,IP:127.0.0.2');
  const seen = []; // "<server> <method> <path> <authorization> <body>" of every request that arrived
  const answer = (name) => (req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push(`${name} ${req.method} ${req.url} ${req.headers.authorization ?? '-'} ${body}`);
      if (name === 'service' && req.url !== '/moved') {
        res.writeHead(scenario.status, { location: scenario.location, 'x-session-token': 'tok-from-redirect' }).end();
      } else if (req.headers.accept === 'text/event-stream') {
        res.writeHead(200, { 'content-type': 'text/event-stream' }).end(`event: done\ndata: {"from":"${name}"}\n\n`);
      } else {
        res.writeHead(200, { 'content-type': 'application/json', 'x-session-token': `tok-from-${name}` });
        res.end(JSON.stringify({ user: { from: name } }));
      }
    });
  };
  let scenario = {};
  // The service's port answers TLS and, to catch a downgrade, plain http too.
  const tlsService = https.createServer(creds, answer('service'));
  const plainService = http.createServer(answer('plain-http'));
  const service = net.createServer((socket) => {
    socket.once('readable', () => {
      const first = socket.read(1);
      if (!first) return socket.destroy();
      socket.unshift(first);
      (first[0] === 0x16 ? tlsService : plainService).emit('connection', socket);
    });
  });
  await new Promise((r) => service.listen(0, '127.0.0.1', r));
  const port = service.address().port;
  const otherHost = https.createServer(creds, answer('other-host'));
  await new Promise((r) => otherHost.listen(port, '127.0.0.2', r));
  const otherPort = https.createServer(creds, answer('other-port'));
  await new Promise((r) => otherPort.listen(0, '127.0.0.1', r));
  const proxy = http.createServer(answer('proxy'));
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const origin = `https://127.0.0.1:${port}`;
  const targets = [
    ['same origin', '/moved', true],
    ['same origin with user and password', `https://user:pw@127.0.0.1:${port}/moved`, true],
    ['other port', `https://127.0.0.1:${otherPort.address().port}/moved`, false],
    ['other host', `https://127.0.0.2:${port}/moved`, false],
    ['plain http', `http://127.0.0.1:${port}/moved`, false],
  ];
  const operations = [
    ['auth_login', '/api/auth/login', login, { from: 'service' }],
    ['auth_restore', '/api/auth/me', {}, { from: 'service' }],
    ['models_list', '/api/models', {}, { user: { from: 'service' } }],
    ['agent_turn', '/api/zandrel/turn', { messages: [], model: null }, { from: 'service' }],
  ];
  let channels = 0;
  const d = await keyringDriver({ origin, caFile, env: { HTTP_PROXY: `http://127.0.0.1:${proxy.address().port}` } });
  try {
    // A session to begin with: signed in on the service's origin.
    scenario = { status: 307, location: '/moved' };
    assert.deepEqual((await d.call('auth_login', login)).ok, { from: 'service' });
    for (const status of [301, 302, 303, 307, 308]) {
      for (const [where, location, followed] of targets) {
        for (const [cmd, path, args, result] of operations) {
          const label = `${status} ${where} ${cmd}`;
          scenario = { status, location };
          seen.length = 0;
          const callArgs = cmd === 'agent_turn' ? { ...args, onEvent: `__CHANNEL__:${++channels}` } : args;
          const { channel, ...answered } = await d.call(cmd, callArgs);
          if (followed) {
            assert.deepEqual(answered, { ok: result }, label);
            assert.equal(seen.length, 2, label);
            const kept = status === 307 || status === 308;
            const token = cmd === 'auth_login' ? '-' : 'Bearer tok-from-service';
            assert.match(seen[1], new RegExp(`^service ${kept ? seen[0].split(' ')[1] : 'GET'} /moved ${token} `), label);
          } else {
            assert.deepEqual(answered, { err: `error following redirect for url (${origin}${path})` }, label);
            assert.equal(seen.length, 1, `${label}: ${seen.join(' | ')}`);
          }
          if (cmd === 'auth_login') assert.match(seen[0], /"password":"p"/, label);
        }
        // The session is the one the service's origin issued, whatever the refused hops answered.
        scenario = { status: 307, location: '/moved' };
        seen.length = 0;
        await d.call('auth_restore', {});
        assert.match(seen[0], /^service GET \/api\/auth\/me Bearer tok-from-service /, `${status} ${where}`);
      }
    }
  } finally {
    await d.close();
    for (const s of [service, otherHost, otherPort, proxy]) s.close();
  }
});
