// A whole task through the headless command driver, with the project's files checked on disk
// after every step.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startDriver } from '../lib/driver.mjs';
import { privateEnv, tempDir } from '../lib/env.mjs';

const sha = (text) => createHash('sha256').update(text).digest('hex');

test('begin, edits, changes, reject one, accept all, undo', async () => {
  const project = realpathSync(tempDir('zandrel-task-project-'));
  const env = privateEnv();
  const driver = await startDriver({ env, pick: project });
  const file = (name) => path.join(project, name);
  const disk = (name) => (existsSync(file(name)) ? readFileSync(file(name), 'utf8') : null);
  try {
    writeFileSync(file('keep.txt'), 'alpha\nbeta\n');
    writeFileSync(file('mod.txt'), 'one\n');
    writeFileSync(file('del.txt'), 'gone soon\n');

    const opened = await driver.call('project_open', {});
    assert.ok(opened.ok, JSON.stringify(opened));

    const begun = await driver.call('task_begin', {});
    const id = begun.ok;
    assert.match(id, /^task-\d{13}-[0-9a-f]{32}$/);
    const manifestPath = path.join(env.XDG_DATA_HOME, 'com.orvane.zandrel', 'checkpoints', id, 'manifest.json');
    const manifest = () => JSON.parse(readFileSync(manifestPath, 'utf8'));
    assert.deepEqual(manifest().files, {});
    assert.equal(manifest().root, project);

    // Edits, each checked on disk.
    const written = await driver.call('project_write', { path: 'mod.txt', content: 'two\n', expectedHash: sha('one\n') });
    assert.deepEqual(written.ok, { changed: 'mod.txt', newHash: sha('two\n'), originalHash: sha('one\n') });
    assert.equal(disk('mod.txt'), 'two\n');

    assert.deepEqual(await driver.call('project_create', { path: 'new/made.txt', content: 'made\n' }), {
      ok: { changed: 'new/made.txt', newHash: sha('made\n'), originalHash: null },
      channel: [],
    });
    assert.equal(disk('new/made.txt'), 'made\n');

    const conflict = await driver.call('project_apply', { path: 'keep.txt', search: 'beta', replacement: 'gamma' });
    assert.match(conflict.err, /conflict/i);
    assert.equal(disk('keep.txt'), 'alpha\nbeta\n');
    await driver.call('project_apply', { path: 'keep.txt', search: 'beta', replacement: 'gamma', expectedHash: sha('alpha\nbeta\n') });
    assert.equal(disk('keep.txt'), 'alpha\ngamma\n');

    assert.deepEqual(await driver.call('project_delete', { path: 'del.txt', expectedHash: sha('gone soon\n') }), { ok: null, channel: [] });
    assert.equal(disk('del.txt'), null);

    assert.deepEqual(await driver.call('project_write', { path: '.env', content: 'X=1' }), {
      err: 'Protected secret files cannot be changed by Zandrel.',
      channel: [],
    });
    assert.equal(disk('.env'), null);
    assert.deepEqual(Object.keys(manifest().files), ['del.txt', 'keep.txt', 'mod.txt', 'new/made.txt']);

    // The change list.
    const changes = (await driver.call('task_changes', {})).ok;
    assert.deepEqual(
      changes.map((c) => [c.path, c.status, c.additions, c.deletions, c.checkpointId === id]),
      [
        ['del.txt', 'D', 0, 1, true],
        ['keep.txt', 'M', 1, 1, true],
        ['mod.txt', 'M', 1, 1, true],
        ['new/made.txt', 'A', 1, 0, true],
      ],
    );
    assert.equal(changes[2].diff, '--- a/mod.txt\n+++ b/mod.txt\n@@ -1 +1 @@\n-one\n+two\n');
    assert.deepEqual(Object.keys(changes[0]), ['path', 'status', 'additions', 'deletions', 'diff', 'checkpointId']);

    // Reject one file: its baseline goes back on disk and leaves the manifest.
    const afterReject = (await driver.call('task_reject_file', { path: 'mod.txt' })).ok;
    assert.deepEqual(afterReject.map((c) => c.path), ['del.txt', 'keep.txt', 'new/made.txt']);
    assert.equal(disk('mod.txt'), 'one\n');
    assert.deepEqual(Object.keys(manifest().files), ['del.txt', 'keep.txt', 'new/made.txt']);

    // Accept all changes nothing.
    assert.deepEqual(await driver.call('task_accept_all', {}), { ok: null, channel: [] });
    assert.equal(disk('keep.txt'), 'alpha\ngamma\n');
    assert.equal(disk('new/made.txt'), 'made\n');
    assert.equal(disk('del.txt'), null);

    // Undo the whole task from its checkpoint.
    rmSync(file('new'), { recursive: true });
    mkdirSync(file('new'));
    writeFileSync(file('new/made.txt'), 'edited by hand\n');
    assert.deepEqual(await driver.call('task_undo_checkpoint', { checkpointId: id }), { ok: null, channel: [] });
    assert.equal(disk('keep.txt'), 'alpha\nbeta\n');
    assert.equal(disk('del.txt'), 'gone soon\n');
    assert.equal(disk('new/made.txt'), null);
    assert.equal(disk('mod.txt'), 'one\n');
    assert.deepEqual((await driver.call('task_changes', {})).ok, []);

    // Bad input changes nothing.
    assert.deepEqual(await driver.call('task_undo_checkpoint', { checkpointId: '..' }), { err: 'Invalid checkpoint', channel: [] });
    assert.deepEqual(await driver.call('project_write', { path: '../escape.txt', content: 'x' }), {
      err: 'Path is outside the opened project.',
      channel: [],
    });
    writeFileSync(manifestPath, readFileSync(manifestPath, 'utf8').slice(0, 40));
    const truncated = await driver.call('task_undo_checkpoint', { checkpointId: id });
    assert.match(truncated.err, /^EOF while parsing a string at line 1 column 40$/);
    assert.equal(disk('keep.txt'), 'alpha\nbeta\n');
  } finally {
    assert.equal(await driver.close(), 0);
    rmSync(project, { recursive: true, force: true });
    rmSync(env.HOME, { recursive: true, force: true });
  }
});

test('under a file-size limit an edit fails with the system error and loses nothing', async () => {
  const project = realpathSync(tempDir('zandrel-fsize-project-'));
  const env = privateEnv();
  const limit = 64 * 1024;
  const driver = await startDriver({ env, pick: project, fileSizeLimit: limit });
  const file = (name) => path.join(project, name);
  const disk = (name) => (existsSync(file(name)) ? readFileSync(file(name), 'utf8') : null);
  const tooLarge = { channel: [], err: 'File too large (os error 27)' };
  const big = 'x'.repeat(limit + 1);
  let exit;
  try {
    writeFileSync(file('a.txt'), 'keep\n');
    writeFileSync(file('large.txt'), 'y'.repeat(40 * 1024));  // its baseline takes about 160 KiB
    assert.ok((await driver.call('project_open', {})).ok);
    const id = (await driver.call('task_begin', {})).ok;
    const checkpoint = path.join(env.XDG_DATA_HOME, 'com.orvane.zandrel', 'checkpoints', id);

    const cases = [
      ['write over the limit', 'project_write', { path: 'a.txt', content: big, expectedHash: sha('keep\n') }, 'a.txt', 'keep\n'],
      ['create over the limit', 'project_create', { path: 'b.txt', content: big }, 'b.txt', null],
      ['create in a new folder', 'project_create', { path: 'n/b.txt', content: big }, 'n/b.txt', null],
      ['patch that grows past the limit', 'project_apply', { path: 'a.txt', search: 'keep', replacement: big, expectedHash: sha('keep\n') }, 'a.txt', 'keep\n'],
      ['baseline too large for the manifest', 'project_write', { path: 'large.txt', content: 'short', expectedHash: sha('y'.repeat(40 * 1024)) }, 'large.txt', 'y'.repeat(40 * 1024)],
    ];
    for (const [name, cmd, args, target, before] of cases) {
      assert.deepEqual(await driver.call(cmd, args), tooLarge, name);
      assert.equal(disk(target), before, name);
      // The manifest stays whole and no temporary file is left beside it and the record of changes.
      assert.deepEqual(readdirSync(checkpoint).sort(), ['changes.json', 'manifest.json'], name);
      assert.equal(JSON.parse(readFileSync(path.join(checkpoint, 'manifest.json'), 'utf8')).id, id, name);
    }
    // The program is still there, and edits within the limit work.
    assert.deepEqual(await driver.call('project_write', { path: 'a.txt', content: 'small\n', expectedHash: sha('keep\n') }), {
      channel: [],
      ok: { changed: 'a.txt', newHash: sha('small\n'), originalHash: sha('keep\n') },
    });
    assert.equal(disk('a.txt'), 'small\n');
    assert.deepEqual(await driver.call('task_reject_all', {}), { channel: [], ok: null });
    assert.equal(disk('a.txt'), 'keep\n');
  } finally {
    exit = await driver.close();
    rmSync(project, { recursive: true, force: true });
    rmSync(env.HOME, { recursive: true, force: true });
  }
  assert.equal(exit, 0);
});
