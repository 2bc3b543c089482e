// The command layer through the headless driver: dispatch, binding and exactly-once answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startDriver } from '../lib/driver.mjs';

test('unknown names, binding errors and answers', async () => {
  const driver = await startDriver();
  try {
    const cases = [
      ['task_changes', {}, { ok: [] }],
      ['project_tree', {}, { err: 'Open a project first.' }],
      ['task_changes ', {}, { err: 'Command task_changes  not found' }],
      ['task-changes', {}, { err: 'Command task-changes not found' }],
      ['project_read_files', { paths: 'a' }, { err: 'invalid args `paths` for command `project_read_files`: invalid type: string "a", expected a sequence' }],
      ['agent_turn', { messages: [], onEvent: '__CHANNEL__:' }, { err: 'invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format' }],
      ['zandrel_event', { eventType: 'x' }, { err: 'invalid args `source` for command `zandrel_event`: command zandrel_event missing required key source' }],
    ];
    const answers = await Promise.all(cases.map(([cmd, args]) => driver.call(cmd, args)));
    cases.forEach(([cmd, , expected], i) => {
      const { channel, ...answer } = answers[i];
      assert.deepEqual(answer, expected, cmd);
    });
    assert.deepEqual(await driver.raw('not json', null), { id: null, err: 'invalid request line' });
  } finally {
    assert.equal(await driver.close(), 0);
  }
});
