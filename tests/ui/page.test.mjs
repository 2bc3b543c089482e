// The built page (dist/) in Debian's Chromium, served on loopback, with a scripted native side
// injected before the page loads: sign-in, home, a project, a request with a plan, streaming,
// review, resizing, the stored thread, and screenshots for a look by eye (in build/test-shots).
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { FILES, PROJECT, ROOT, call, openPage, shot, skip, stopServer, turn } from './harness.mjs';
import { shownText } from './long_text.mjs';

after(stopServer);

test('splash, sign-in with its error, then home with recent projects', { skip }, async () => {
  const app = await openPage({
    hold: ['auth_restore'],
    recent: [ROOT, '/home/ada/other-project'],
    loginAnswers: [{ error: 'Invalid email or password.' }, { user: { name: '', email: 'zed@example.com', role: 'admin' } }],
  });
  const { page } = app;
  try {
    await page.locator('.splash', { hasText: 'Starting Zandrel…' }).waitFor();
    assert.deepEqual((await app.calls()).map((c) => c.cmd), ['auth_restore']);
    await app.release('auth_restore');
    await page.locator('.auth-card h1', { hasText: 'Welcome to Zandrel' }).waitFor();
    await shot(page, 'signin', { width: 1500, height: 940 });

    // The browser's own check keeps an address-less form from being sent.
    await page.locator('input[type=password]').fill('secret');
    await page.locator('button[type=submit]').click();
    assert.equal((await app.calls('auth_login')).length, 0);

    await page.locator('input[type=email]').fill('zed@example.com');
    await page.locator('button[type=submit]').click();
    await page.locator('.auth-card .error', { hasText: 'Invalid email or password.' }).waitFor();
    assert.equal(await page.locator('input[type=email]').inputValue(), 'zed@example.com');
    await page.locator('.check input').uncheck();
    await page.locator('button[type=submit]').click();
    await page.locator('.hero h1', { hasText: 'Build and change software with AI.' }).waitFor();
    assert.deepEqual((await app.calls('auth_login'))[1].args, { email: 'zed@example.com', password: 'secret', remember: false });

    const rows = page.locator('.recent-row');
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(0).locator('strong').textContent(), 'orbit');
    assert.equal(await rows.nth(1).locator('strong').textContent(), 'other-project');
    assert.equal(await page.locator('.user .initial').textContent(), 'Z');
    await shot(page, 'home', { width: 1500, height: 940 });
    await shot(page, 'home', { width: 700, height: 800 });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a request: plan, streaming, writes, review, undo, and the thread restored', { skip }, async () => {
  const app = await openPage({ user: { name: 'ada', email: 'ada@example.com', role: 'developer' }, recent: [ROOT], project: PROJECT, files: FILES });
  const { page } = app;
  try {
    await page.locator('.recent-row').click();
    await page.locator('.workspace').waitFor();
    assert.deepEqual((await app.calls('project_open_recent'))[0].args, { path: ROOT });
    const stored = await app.storage();
    assert.deepEqual(
      [stored['zandrel-explorer-open'], stored['zandrel-changes-open'], stored['zandrel-explorer-width'], stored['zandrel-changes-width']],
      ['1', '1', '260', '380'],
    );
    assert.equal(await page.locator('.project-title strong').textContent(), 'orbit');
    assert.equal(await page.locator('.state').textContent(), 'Ready');
    assert.match(await page.locator('.index-summary').textContent(), /42 files.*ts, md, json, tsx.*ZANDREL\.md ✓/);
    assert.equal(await page.locator('.top-actions button', { hasText: 'Changes' }).textContent(), 'Changes 0');
    assert.deepEqual(await page.locator('.composer select').first().locator('option').allTextContents(), ['Auto · Recommended', 'Chat A', 'Chat C']);

    // The tree: collapse, open a file, ask about a directory.
    await page.locator('button.directory', { hasText: 'lib' }).click();
    assert.equal(await page.locator('button.file', { hasText: 'deep.ts' }).count(), 0);
    await page.locator('button.directory', { hasText: 'src' }).click();
    await page.locator('button.directory', { hasText: 'src' }).click();
    assert.equal(await page.locator('button.file', { hasText: 'deep.ts' }).count(), 1);
    assert.equal(await page.locator('button.file', { hasText: '<b>bold</b>.txt' }).count(), 1);
    await page.locator('button.file', { hasText: 'README.md' }).click();
    await page.locator('.file-preview pre', { hasText: '<script>alert(1)</script>' }).waitFor();
    assert.equal(await page.locator('.file-preview .hash').textContent(), 'ffffffffff');
    await page.locator('.tree-row', { hasText: 'src' }).first().hover();
    await page.locator('.tree-row', { hasText: 'src' }).first().locator('.ask-file').click();
    assert.equal(await page.locator('.composer textarea').inputValue(), 'Review src and make this change: ');
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'TEXTAREA');

    // The request: a streamed first turn that proposes a plan.
    await page.locator('.composer select').nth(1).selectOption('balanced');
    await page.locator('.composer textarea').fill('Add a <marquee>greeting</marquee> to the README');
    await page.locator('button.send').click();
    await app.pushTurn({ deltas: ['Looking at ', 'the <b>README</b>'], hold: true, result: turn([call('p1', 'propose_plan', { summary: 'Greet the reader', steps: ['Edit README.md', 'Add src/hello.ts'] })]) });
    await page.locator('.result.streaming', { hasText: 'Looking at the <b>README</b>' }).waitFor();
    assert.equal(await page.locator('.result.streaming .caret').count(), 1);
    assert.equal(await page.locator('.state').textContent(), 'Understanding');
    assert.equal(await page.locator('.composer button.stop').count(), 1);
    await shot(page, 'streaming', { width: 1500, height: 940 });
    await app.release('agent_turn');
    await page.locator('.plan h2', { hasText: 'Greet the reader' }).waitFor();
    assert.equal(await page.locator('.state').textContent(), 'Zandrel needs approval');
    assert.equal(await page.locator('.user-request').textContent(), 'Add a <marquee>greeting</marquee> to the README');
    const turnArgs = (await app.calls('agent_turn'))[0].args;
    assert.equal(turnArgs.model, null);
    assert.match(turnArgs.messages[0].content, /\n\nOPEN PROJECT: \\\\\?\\C:\\Users\\ada\\projects\\orbit\nINDEX: 42 files; configs: package.json, tsconfig.json\.\nPROJECT INSTRUCTIONS:\nUse tabs\.$/);
    await shot(page, 'plan', { width: 1500, height: 940 });

    await app.pushTurn({ result: turn([call('w1', 'write_file', { path: 'README.md', content: 'Hello', expected_hash: 'f'.repeat(64) }), call('w2', 'create_file', { path: 'src/hello.ts', content: 'hi' })]) });
    await app.pushTurn({ result: turn([], 'Added a greeting.\n<img src=x onerror="window.__owned=1">') });
    await page.locator('.plan button.primary', { hasText: 'Start' }).click();
    await page.locator('.state', { hasText: 'Review changes' }).waitFor();
    assert.equal(await page.locator('.result:not(.streaming) .result-text').textContent(), 'Added a greeting.\n<img src=x onerror="window.__owned=1">');
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.locator('.top-actions button', { hasText: 'Changes' }).textContent(), 'Changes 2');
    assert.deepEqual(await page.locator('.activity-row b').allTextContents(), ['Requested model turn', 'Requested model turn', 'write file', 'create file', 'Requested model turn']);
    assert.equal(await page.locator('.changes .totals').textContent(), '+2 -1');

    // Review: select, accept, reject.
    await page.locator('.change-row', { hasText: 'README.md' }).click();
    assert.deepEqual(
      await page.locator('.diff span').evaluateAll((lines) => lines.map((l) => [l.className, l.textContent])),
      [['', '--- a/README.md'], ['', '+++ b/README.md'], ['hunk', '@@ -1 +1 @@'], ['removed', '-# Orbit'], ['added', '+Hello'], ['', ' ']],
    );
    await shot(page, 'review', { width: 1500, height: 940 });
    await shot(page, 'review', { width: 1000, height: 800 });
    await shot(page, 'review', { width: 700, height: 800 });
    await page.setViewportSize({ width: 1500, height: 940 });
    await page.locator('.change-row', { hasText: 'README.md' }).getByRole('button', { name: 'Accept' }).click();
    await page.locator('.change-row.accepted', { hasText: 'README.md' }).getByRole('button', { name: 'Accepted' }).waitFor();
    await page.locator('.change-row', { hasText: 'src/hello.ts' }).getByRole('button', { name: 'Reject' }).click();
    await page.locator('.change-row', { hasText: 'src/hello.ts' }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('.change-row.active', { hasText: 'README.md' }).count(), 1);
    await page.locator('.review-actions button', { hasText: 'Accept all' }).click();
    await page.locator('.state', { hasText: 'Completed' }).waitFor();

    // A second request (with a plan approved), then reject all and undo.
    await page.locator('.composer textarea').fill('Again');
    await app.pushTurn({ result: turn([call('p2', 'propose_plan', { summary: 'Once more' })]) });
    await page.locator('button.send').click();
    await page.locator('.plan h2', { hasText: 'Once more' }).waitFor();
    await app.pushTurn({ result: turn([call('w3', 'write_file', { path: 'src/main.ts', content: 'x' })]) });
    await app.pushTurn({ result: turn([call('c1', 'complete_task', {})]) });
    await page.locator('.plan button.primary').click();
    await page.locator('.state', { hasText: 'Review changes' }).waitFor();
    assert.equal(await page.locator('.result:not(.streaming) .result-text').textContent(), 'Task completed.');
    assert.equal(await page.locator('.change-row.accepted').count(), 0);
    await page.locator('.review-actions button', { hasText: 'Reject all' }).click();
    await page.locator('.changes .empty', { hasText: 'No changes from this Zandrel task.' }).waitFor();
    await page.locator('.composer textarea').fill('Third');
    await app.pushTurn({ result: turn([call('p3', 'propose_plan', { summary: 'Third plan' })]) });
    await page.locator('button.send').click();
    await page.locator('.plan h2', { hasText: 'Third plan' }).waitFor();
    await app.pushTurn({ result: turn([call('w4', 'write_file', { path: 'src/main.ts', content: 'y' })]) });
    await app.pushTurn({ result: turn([], 'Third done') });
    await page.locator('.plan button.primary').click();
    await page.locator('.review-actions button', { hasText: 'Undo task' }).click();
    await page.locator('.changes .empty').waitFor();
    const undo = await app.calls('task_undo_checkpoint');
    assert.equal(undo.length, 1);
    assert.equal(undo[0].args.checkpointId, `task-1765950000123-${(3).toString(16).padStart(32, '0')}`);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.args?.eventType === 'zandrel_task_undone'));
    const events = (await app.calls('zandrel_event')).map((c) => c.args);
    assert.ok(events.some((e) => e.eventType === 'zandrel_task_undone' && e.source === 'task=task-1765950000123-00000'));
    assert.ok(events.some((e) => e.eventType === 'zandrel_project_opened' && e.source === 'files=42;instructions=1'));
    assert.ok(events.some((e) => e.eventType === 'zandrel_diff_reviewed' && e.source === 'path=README.md'));

    // A new page start: the folder's conversation comes back.
    const saved = JSON.parse((await app.storage())[`zandrel-thread:${ROOT}`]);
    assert.deepEqual(Object.keys(saved), ['messages', 'result', 'updatedAt']);
    assert.match(saved.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await page.reload();
    await page.locator('.recent-row').click();
    await page.locator('.workspace').waitFor();
    assert.deepEqual(await page.locator('.user-request').allTextContents(), ['Add a <marquee>greeting</marquee> to the README', 'Again', 'Third']);
    assert.equal(await page.locator('.result .result-text').textContent(), 'Third done');
    assert.equal(await page.locator('.state').textContent(), 'Ready');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('panel resize limits, hiding panels, and a stop during a turn', { skip }, async () => {
  const app = await openPage({ user: { name: 'ada', email: 'a@b.c', role: 'dev' }, recent: [ROOT], project: PROJECT, files: FILES });
  const { page } = app;
  try {
    await page.locator('.recent-row').click();
    await page.locator('.workspace').waitFor();
    const drag = async (selector, dx) => {
      const box = await page.locator(selector).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + 200;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / 2, y, { steps: 3 });
      await page.mouse.move(x + dx, y, { steps: 3 });
      await page.mouse.up();
    };
    const widths = () =>
      page.evaluate(() => {
        const style = document.querySelector('.workspace').style;
        return [style.getPropertyValue('--explorer-width'), style.getPropertyValue('--changes-width')];
      });
    await drag('.resize-edge.right', -500);
    assert.deepEqual(await widths(), ['190px', '380px']);
    await drag('.resize-edge.right', 60);
    assert.deepEqual(await widths(), ['250px', '380px']);
    await drag('.resize-edge.right', 900);
    assert.deepEqual(await widths(), ['440px', '380px']);
    await drag('.resize-edge.left', -900);
    assert.deepEqual(await widths(), ['440px', '600px']);
    await drag('.resize-edge.left', 900);
    assert.deepEqual(await widths(), ['440px', '280px']);
    const stored = await app.storage();
    assert.deepEqual([stored['zandrel-explorer-width'], stored['zandrel-changes-width']], ['440', '280']);
    assert.equal(Math.round((await page.locator('.explorer').boundingBox()).width), 440);

    await page.locator('.top-actions button', { hasText: 'Project' }).click();
    await page.locator('.top-actions button', { hasText: 'Changes' }).click();
    assert.equal(await page.locator('.workspace').getAttribute('class'), 'workspace no-explorer no-changes');
    assert.deepEqual([(await app.storage())['zandrel-explorer-open'], (await app.storage())['zandrel-changes-open']], ['0', '0']);

    // Stop during a turn: cancelled at once; the late answer never shows.
    await page.locator('.composer textarea').fill('Slow one');
    await page.locator('button.send').click();
    await app.pushTurn({ deltas: ['partial'], hold: true, result: turn([], 'late answer') });
    await page.locator('.streaming', { hasText: 'partial' }).waitFor();
    await page.locator('.topbar button.stop').click();
    await page.locator('.state', { hasText: 'Cancelled' }).waitFor();
    assert.equal((await app.calls('task_cancel')).length, 1);
    await app.release('agent_turn');
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.state').textContent(), 'Cancelled');
    assert.equal(await page.locator('text=late answer').count(), 0);
    assert.equal(await page.locator('.activity-row .dot.running').count(), 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('odd answers from the native side and the model leave the page usable', { skip }, async () => {
  const odd = {
    root: ROOT,
    tree: [{ name: '<i>odd</i>', path: 'odd', type: 'directory', children: 'not a list' }, null, 5],
    index: { fileCount: 'many', languages: null, configs: 'none', instructionsDetected: 'yes' },
  };
  const app = await openPage({
    user: { name: 7, role: null },
    files: FILES,
    answers: {
      project_recent: 'not a list',
      models_list: { models: 'nope' },
      task_changes: [{ path: 'a<b>.txt', status: 'M', additions: '3', deletions: null, diff: 42 }, null],
    },
    sequences: { project_open: [{ error: 'Select a project folder.' }, odd] },
  });
  const { page } = app;
  try {
    await page.locator('.recent .empty', { hasText: 'Projects you open will appear here.' }).waitFor();
    assert.equal(await page.locator('.user .initial').textContent(), '7');
    await page.locator('.home-actions button').click();
    await page.locator('.hero .error', { hasText: 'Select a project folder.' }).waitFor();
    await page.locator('.home-actions button').click();
    await page.locator('.workspace').waitFor();
    assert.equal(await page.locator('.agent .error').count(), 0);
    assert.equal(await page.locator('.tree-row').count(), 1);
    assert.match(await page.locator('.index-summary').textContent(), /^0 filesproject$/);

    const huge = 'x'.repeat(400000);
    await page.locator('.composer textarea').fill('Go');
    await app.pushTurn({ deltas: ['<b>', null], result: turn([], `${huge}<img src=x onerror="window.__owned=1">`) });
    await page.locator('button.send').click();
    await page.locator('.state', { hasText: 'Review changes' }).waitFor();
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal((await shownText(page, '.result .result-text')).text.length, 400000 + 38);
    const rows = page.locator('.change-row');
    assert.equal(await rows.count(), 2);
    assert.equal(await page.locator('.changes .totals').textContent(), '+0 -0');
    await rows.first().click();
    assert.deepEqual(await page.locator('.diff span').allTextContents(), ['42']);
    await page.locator('.top-actions button', { hasText: 'Project' }).click();
    assert.equal(await page.locator('.explorer').count(), 0);
    const sent = (await app.calls('agent_turn'))[0].args.messages[0].content;
    assert.match(sent, /INDEX: 0 files; configs: none\.\n/);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
