// The project workspace commands through the headless driver: opening, refreshing, the recent
// list, reads and search, and each command's messages without a project and after the folder is
// removed.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startDriver } from '../lib/driver.mjs';
import { privateEnv, tempDir } from '../lib/env.mjs';

function makeProject(files) {
  const dir = realpathSync(tempDir('zandrel-project-'));
  for (const [rel, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    writeFileSync(path.join(dir, rel), content);
  }
  return dir;
}

const settingsFile = (env) => path.join(env.XDG_DATA_HOME, 'com.orvane.zandrel', 'settings.json');

const projectCommands = [
  ['project_refresh', {}],
  ['project_tree', {}],
  ['project_index', {}],
  ['project_read', { path: 'a.txt' }],
  ['project_read_files', { paths: ['a.txt'] }],
  ['project_search', { query: '   ' }],
];

test('without a project every project command asks for one; the recent list is empty', async () => {
  const driver = await startDriver();
  try {
    for (const [cmd, args] of projectCommands)
      assert.deepEqual(await driver.call(cmd, args), { err: 'Open a project first.', channel: [] }, cmd);
    assert.deepEqual(await driver.call('project_recent'), { ok: [], channel: [] });
    assert.deepEqual(await driver.call('project_open'), { ok: null, channel: [] });  // picker cancelled
  } finally {
    assert.equal(await driver.close(), 0);
  }
});

test('open from the picker, refresh, reads, search, recent list on disk', async () => {
  const project = makeProject({
    'ZANDREL.md': '# rules\n',
    'package.json': '{}\n',
    'src/main.ts': 'const token = abc;\nconsole.log("main")\n',
    '.env': 'SECRET=1\n',
    'node_modules/x/index.js': 'x',
  });
  const env = privateEnv();
  const driver = await startDriver({ env, pick: project });
  try {
    const opened = await driver.call('project_open');
    assert.equal(opened.err, undefined);
    const snapshot = opened.ok;
    assert.deepEqual(Object.keys(snapshot), ['changes', 'index', 'root', 'tree']);
    assert.equal(snapshot.root, project);
    assert.deepEqual(snapshot.changes, []);
    assert.deepEqual(snapshot.index, { configs: ['package.json'], fileCount: 3, instructionsDetected: true, languages: { json: 1, md: 1, ts: 1 } });
    assert.deepEqual(snapshot.tree.map((n) => n.name), ['src', 'ZANDREL.md', 'package.json']);
    assert.deepEqual(Object.keys(snapshot.tree[0]), ['children', 'name', 'path', 'type']);

    assert.equal(readFileSync(settingsFile(env), 'utf8'), `{\n  "recentProjects": [\n    ${JSON.stringify(project)}\n  ]\n}`);
    assert.deepEqual(await driver.call('project_recent'), { ok: [project], channel: [] });

    const tree = await driver.call('project_tree');
    assert.deepEqual(Object.keys(tree.ok[0]), ['name', 'path', 'type', 'children']);
    const index = await driver.call('project_index');
    assert.deepEqual(Object.keys(index.ok), ['fileCount', 'languages', 'configs', 'instructionsDetected']);

    const read = await driver.call('project_read', { path: 'src\\main.ts' });
    assert.equal(read.ok.content, 'const token = [REDACTED]\nconsole.log("main")\n');
    assert.equal(read.ok.path, 'src/main.ts');
    assert.match(read.ok.hash, /^[0-9a-f]{64}$/);
    assert.deepEqual((await driver.call('project_read', { path: '.env' })).ok, { content: '[PROTECTED FILE — content withheld]', hash: null, path: '.env', protected: true });
    assert.deepEqual(await driver.call('project_read', { path: '../x' }), { err: 'Path is outside the opened project.', channel: [] });
    assert.deepEqual(await driver.call('project_read', { path: '.env\u0000' }), { err: 'Invalid project path', channel: [] });
    const many = await driver.call('project_read_files', { paths: Array(31).fill('package.json') });
    assert.equal(many.ok.length, 30);
    assert.deepEqual(await driver.call('project_read_files', { paths: ['package.json', 'missing.txt'] }), { err: 'No such file or directory (os error 2)', channel: [] });

    assert.deepEqual((await driver.call('project_search', { query: 'main' })).ok, ['src/main.ts: filename match', 'src/main.ts:2:console.log("main")']);
    assert.deepEqual((await driver.call('project_search', { query: 'SECRET' })).ok, []);

    writeFileSync(path.join(project, 'new.txt'), 'x');
    const refreshed = await driver.call('project_refresh');
    assert.equal(refreshed.ok.index.fileCount, 4);
  } finally {
    assert.equal(await driver.close(), 0);
  }
});

test('open_recent: canonical text first, bad paths change nothing, a removed folder is noticed', async () => {
  const a = makeProject({ 'a.txt': 'a' });
  const b = makeProject({ 'b.txt': 'b' });
  const env = privateEnv();
  const driver = await startDriver({ env });
  try {
    assert.equal((await driver.call('project_open_recent', { path: a })).ok.root, a);
    assert.equal((await driver.call('project_open_recent', { path: b + '/./' })).ok.root, b);
    assert.equal((await driver.call('project_open_recent', { path: a })).ok.root, a);
    assert.deepEqual((await driver.call('project_recent')).ok, [a, b]);

    assert.deepEqual(await driver.call('project_open_recent', { path: path.join(a, 'gone') }), { err: 'No such file or directory (os error 2)', channel: [] });
    assert.deepEqual(await driver.call('project_open_recent', { path: path.join(a, 'a.txt') }), { err: 'Select a project folder.', channel: [] });
    assert.deepEqual((await driver.call('project_recent')).ok, [a, b]);
    assert.equal((await driver.call('project_read', { path: 'a.txt' })).ok.content, 'a');

    // A link to a folder opens its target.
    const link = path.join(tempDir('zandrel-link-'), 'to-b');
    symlinkSync(b, link);
    assert.equal((await driver.call('project_open_recent', { path: link })).ok.root, b);
    assert.deepEqual((await driver.call('project_recent')).ok, [b, a]);

    // The open folder moves away: every project command says so until another folder is opened.
    renameSync(b, b + '-moved');
    for (const [cmd, args] of projectCommands)
      assert.deepEqual(await driver.call(cmd, args), { err: 'The opened project folder is no longer available.', channel: [] }, cmd);
    renameSync(b + '-moved', b);
    assert.equal((await driver.call('project_tree')).ok[0].name, 'b.txt');
    rmSync(b, { recursive: true });
    assert.deepEqual(await driver.call('project_index'), { err: 'The opened project folder is no longer available.', channel: [] });
  } finally {
    assert.equal(await driver.close(), 0);
  }
});

test('an invalid settings file reads as empty and is replaced at the next opening', async () => {
  const a = makeProject({});
  const env = privateEnv();
  mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
  writeFileSync(settingsFile(env), '{"recentProjects": ["X"], "recentProjects": ["Y"]}');
  const driver = await startDriver({ env });
  try {
    assert.deepEqual((await driver.call('project_recent')).ok, []);
    await driver.call('project_open_recent', { path: a });
    assert.deepEqual((await driver.call('project_recent')).ok, [a]);
    writeFileSync(settingsFile(env), JSON.stringify({ recentProjects: Array.from({ length: 15 }, (_, i) => `/p${i}`), theme: 'dark' }));
    assert.equal((await driver.call('project_recent')).ok.length, 15);
    await driver.call('project_open_recent', { path: a });
    const saved = JSON.parse(readFileSync(settingsFile(env), 'utf8'));
    assert.deepEqual(Object.keys(saved), ['recentProjects']);
    assert.deepEqual(saved.recentProjects, [a, ...Array.from({ length: 11 }, (_, i) => `/p${i}`)]);
  } finally {
    assert.equal(await driver.close(), 0);
  }
});

test('search and index: the global excludes file named through an included git configuration file', async () => {
  const project = makeProject({ '.git/HEAD': 'ref: refs/heads/main\n', 'keep.txt': 'needle\n', 'old.bak': 'needle\n', 'sub/x.bak': 'needle\n' });
  const env = privateEnv();
  try {
    mkdirSync(path.join(env.HOME, 'dots'), { recursive: true });
    writeFileSync(path.join(env.HOME, '.gitconfig'), '[user]\n\tname = t\n[include]\n\tpath = dots/git.inc\n');
    writeFileSync(path.join(env.HOME, 'dots/git.inc'), '[include]\n\tpath = ~/dots/core.inc\n');
    writeFileSync(path.join(env.HOME, 'dots/core.inc'), '[core]\n\texcludesFile = ~/dots/ignore\n');
    writeFileSync(path.join(env.HOME, 'dots/ignore'), '*.bak\n');
    const driver = await startDriver({ env });
    try {
      const opened = await driver.call('project_open_recent', { path: project });
      assert.equal(opened.ok.index.fileCount, 1);  // keep.txt; the .git folder is never walked
      assert.deepEqual((await driver.call('project_index')).ok.languages, { txt: 1 });
      assert.deepEqual((await driver.call('project_search', { query: 'needle' })).ok, ['keep.txt:1:needle']);
    } finally {
      assert.equal(await driver.close(), 0);
    }
  } finally {
    rmSync(project, { recursive: true, force: true });
    rmSync(env.HOME, { recursive: true, force: true });
  }
});

test('search: \\d \\w \\s are Unicode classes, ASCII under (?-u)', async () => {
  const project = makeProject({ 'u.txt': 'café\nx٣y\na\u00a0b\na\u3000b\n' });
  const env = privateEnv();
  try {
    const driver = await startDriver({ env });
    try {
      assert.equal((await driver.call('project_open_recent', { path: project })).err, undefined);
      const cases = [
        ['caf\\w', ['u.txt:1:café']],
        ['x\\dy', ['u.txt:2:x٣y']],
        ['a\\sb', ['u.txt:3:a\u00a0b', 'u.txt:4:a\u3000b']],
        ['^[^\\W\\d]+$', ['u.txt:1:café']],
        ['(?-u)caf\\w', []],
        ['(?-u:x\\dy)', []],
      ];
      for (const [query, expected] of cases) assert.deepEqual((await driver.call('project_search', { query })).ok, expected, query);
    } finally {
      assert.equal(await driver.close(), 0);
    }
  } finally {
    rmSync(project, { recursive: true, force: true });
    rmSync(env.HOME, { recursive: true, force: true });
  }
});
