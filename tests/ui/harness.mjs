// What the browser tests share: the built page (dist/) served on loopback, Debian's Chromium with a
// scripted native side injected before the page loads, a sample project, and screenshot helpers.
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import { tempDir } from '../lib/env.mjs';
import { installFakeNative } from './fake_native.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = join(here, '..', '..', 'dist');
export const requireUi = createRequire(join(here, '..', '..', 'ui', 'package.json'));
const { chromium } = requireUi('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
export const SHOTS = process.env.ZANDREL_SHOTS ?? join(here, '..', '..', 'build', 'test-shots');
export const ROOT = '\\\\?\\C:\\Users\\ada\\projects\\orbit';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };

export const PROJECT = {
  root: ROOT,
  index: {
    configs: ['package.json', 'tsconfig.json'],
    fileCount: 42,
    instructionsDetected: true,
    languages: { json: 3, md: 4, ts: 30, tsx: 2, css: 2, other: 1 },
  },
  tree: [
    {
      children: [
        { children: [{ children: null, name: 'deep.ts', path: 'src/lib/deep.ts', type: 'file' }], name: 'lib', path: 'src/lib', type: 'directory' },
        { children: null, name: 'main.ts', path: 'src/main.ts', type: 'file' },
      ],
      name: 'src',
      path: 'src',
      type: 'directory',
    },
    { children: null, name: 'README.md', path: 'README.md', type: 'file' },
    { children: null, name: '<b>bold</b>.txt', path: '<b>bold</b>.txt', type: 'file' },
  ],
};
export const FILES = { 'ZANDREL.md': 'Use tabs.', 'README.md': '# Orbit\n<script>alert(1)</script>\n', 'src/main.ts': 'export const a = 1;\n' };

// What keeps the browser tests from running. They never skip: each one fails with this reason
// (`skip` stays false for the tests' options).
const missing = !existsSync(CHROMIUM)
  ? `Debian's chromium is not installed (${CHROMIUM}): bash scripts/setup.sh installs it`
  : !existsSync(join(dist, 'index.html'))
    ? 'the front end is not built into dist/: bash scripts/build.sh builds it'
    : null;
export const skip = false;

let server;
let origin;
// The page server starts with the first page and stops when the test file ends.
async function serve() {
  if (origin) return origin;
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist + sep) || !existsSync(file) || path.endsWith('/')) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  origin = `http://127.0.0.1:${server.address().port}`;
  mkdirSync(SHOTS, { recursive: true });
  return origin;
}

export function stopServer() {
  server?.close();
}

export async function openPage(setup, viewport = { width: 1500, height: 940 }) {
  if (missing) throw new Error(`the browser tests cannot run: ${missing}`);
  const profile = tempDir('zandrel-ui-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  await context.addInitScript(installFakeNative, setup);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${await serve()}/`);
  return {
    page,
    errors,
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    pushTurn: (script) => page.evaluate((s) => window.__fake.pushTurn(s), script),
    release: (cmd) => page.evaluate((c) => window.__fake.release(c), cmd),
    storage: () => page.evaluate(() => ({ ...localStorage })),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function turn(toolCalls, content = '') {
  return { model: { key: 'chat-a', name: 'Chat A' }, message: { content, toolCalls }, usage: { inputTokens: 100, outputTokens: 20, providerCostUsd: 0.01 } };
}
export function call(id, name, args) {
  return { id, type: 'function', function: { name, arguments: JSON.stringify(args) } };
}
export async function shot(page, name, size) {
  await page.setViewportSize(size);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}.png`) });
}

// Delivers deltas to the running turn's channel, in one task, then waits for two frames.
export function deliver(page, pieces) {
  return page.evaluate(async (list) => {
    const turnCall = window.__fake.calls.filter((c) => c.cmd === 'agent_turn').at(-1);
    const channel = Number(String(turnCall.args.onEvent).split(':')[1]);
    window.__zandrelDeliver(list.map((text) => [channel, { event: 'delta', data: { text } }]));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, pieces);
}
