// The real executable under Xvfb: the page comes through the app's own scheme, the bridge
// answers commands, and closing the window ends the process with exit code 0.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launchProgram } from '../lib/program.mjs';

test('the window serves the page and the bridge answers commands', async () => {
  const app = await launchProgram();
  try {
    await app.ready();
    const url = await app.session.url();
    assert.match(url, /^zandrel:\/\/localhost\//);
    const title = await app.session.executeSync('return document.title');
    assert.equal(title, 'ZANDREL · Zandrel AI');

    const cases = [
      ['task_changes', {}, { ok: [] }],
      ['project_tree', {}, { err: 'Open a project first.' }],
      ['project_recent', {}, { ok: [] }],
      ['task_cancel', { cancel: 1 }, { ok: null }],
      ['no_such_command', {}, { err: 'Command no_such_command not found' }],
      ['project_read', {}, { err: 'invalid args `path` for command `project_read`: command project_read missing required key path' }],
      ['Task_changes', {}, { err: 'Command Task_changes not found' }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
    }
    assert.equal(await app.closeWindow(), 0);
  } catch (error) {
    await app.stop();
    throw error;
  }
});
