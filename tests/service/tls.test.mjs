// TLS and proxies of the service client with a CA made by this test: a certificate for the right
// address is trusted through SSL_CERT_FILE, one for another host name fails, an untrusted one
// fails, and HTTPS_PROXY from the environment carries the request through a CONNECT tunnel.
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

let good, wrongHost, redirecting, caFile;
before(async () => {
  openssl('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Zandrel test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  caFile = path.join(dir, 'ca.pem');
  good = await serve(issue('loopback', 'IP:127.0.0.1'));
  wrongHost = await serve(issue('other', 'DNS:other.test'));
  // Sends every request on to a plain-http address of another host, method and body kept.
  const server = https.createServer(issue('redirect', 'IP:127.0.0.1'), (req, res) => {
    req.resume();
    req.on('end', () => res.writeHead(307, { location: 'http://target.test/api/auth/login' }).end());
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  servers.push(server);
  redirecting = `https://127.0.0.1:${server.address().port}`;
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

test('an http redirect target takes the http proxy of the environment, upper or lower case', async () => {
  const seen = [];
  const proxy = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json', 'x-session-token': 'proxied-token' });
      res.end(JSON.stringify({ user: { email: 'proxied@example.test' } }));
    });
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
  const target = 'http://target.test/api/auth/login';
  try {
    for (const [name, env, expected] of [
      ['HTTP_PROXY', { HTTP_PROXY: proxyUrl }, { ok: { email: 'proxied@example.test' } }],
      ['http_proxy', { http_proxy: proxyUrl }, { ok: { email: 'proxied@example.test' } }],
      ['HTTP_PROXY under CGI', { HTTP_PROXY: proxyUrl, REQUEST_METHOD: 'GET' }, { err: `error sending request for url (${target})` }],
    ]) {
      seen.length = 0;
      const d = await keyringDriver({ origin: redirecting, caFile, env });
      try {
        const { channel, ...answer } = await d.call('auth_login', login);
        assert.deepEqual(answer, expected, name);
        assert.deepEqual(seen, 'ok' in expected ? [`POST ${target}`] : [], name);
      } finally {
        await d.close();
      }
    }
  } finally {
    proxy.close();
  }
});
