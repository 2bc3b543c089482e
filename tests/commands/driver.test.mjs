// The command layer through the headless driver: dispatch, binding and exactly-once answers.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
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
    const unreadable = await driver.raw('not json', null);
    assert.equal(unreadable.id, null);
    assert.match(unreadable.err, /^invalid request line: \[json\.exception\.parse_error\.101\] parse error at line 1, column 2: /);
    assert.deepEqual(await driver.raw('[1]', null), { id: null, err: 'invalid request line' });
  } finally {
    assert.equal(await driver.close(), 0);
  }
});

test('arguments nested too deep are refused before any command sees them', async () => {
  const driver = await startDriver();
  try {
    const deepArray = (depth) => '['.repeat(depth) + ']'.repeat(depth);
    const deepObject = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
    for (const depth of [1000, 100000, 1000000]) {
      const lines = [
        ['agent_turn messages', `{"id":1,"cmd":"agent_turn","args":{"messages":${deepArray(depth)},"onEvent":"__CHANNEL__:1"}}`],
        ['agent_turn messages of objects', `{"id":1,"cmd":"agent_turn","args":{"messages":[${deepObject(depth)}],"onEvent":"__CHANNEL__:1"}}`],
        ['project_write content', `{"id":1,"cmd":"project_write","args":{"path":"a","content":${deepArray(depth)}}}`],
        ['arguments themselves', `{"id":1,"cmd":"task_changes","args":${deepObject(depth)}}`],
        ['unclosed', `{"id":1,"cmd":"task_changes","args":${'['.repeat(depth)}`],
      ];
      for (const [name, line] of lines) {
        const answer = await driver.raw(line, null);
        assert.equal(answer.id, null, name);
        assert.match(answer.err, /^invalid request line: .*parse error at line 1, column \d+: .*nested deeper than 128 levels$/, `${name} ${depth}`);
      }
    }
    // Values as deep as any other reader takes still reach the command.
    const shallow = JSON.parse(deepArray(126));
    assert.deepEqual(await driver.call('agent_turn', { messages: shallow, onEvent: '__CHANNEL__:1' }), { channel: [], err: 'Unauthorized' });
    assert.deepEqual(await driver.call('task_changes', {}), { channel: [], ok: [] });
  } finally {
    assert.equal(await driver.close(), 0);
    rmSync(driver.env.HOME, { recursive: true, force: true });
  }
});
