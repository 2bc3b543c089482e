// Review in the changes panel: a refused accept, reject or undo says so where the user looks,
// focus stays in the list when a row or the list goes away, and a diff of an earlier task closes.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { FILES, PROJECT, ROOT, call, openPage, skip, stopServer, turn } from './harness.mjs';

after(stopServer);

const USER = { name: 'ada', email: 'ada@example.com', role: 'developer' };

async function enterWorkspace(app) {
  await app.page.locator('.recent-row').first().click();
  await app.page.locator('.workspace').waitFor();
}

// A request with an approved plan that writes README.md and creates each of `created`.
async function requestWithChanges(app, created = ['src/a.ts'], prompt = 'Change things') {
  const { page } = app;
  await page.locator('.composer textarea').fill(prompt);
  await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: prompt, steps: ['one'] })]) });
  await page.locator('button.send').click();
  await page.locator('.plan button.primary').waitFor();
  const writes = [call('w', 'write_file', { path: 'README.md', content: 'Hello', expected_hash: 'f'.repeat(64) })];
  created.forEach((path, i) => writes.push(call(`c${i}`, 'create_file', { path, content: `${prompt} ${i}` })));
  await app.pushTurn({ result: turn(writes) });
  await app.pushTurn({ result: turn([], 'Done.') });
  await page.locator('.plan button.primary').click();
  await page.locator('.state', { hasText: 'Review changes' }).waitFor();
}

const row = (page, path) => page.locator('.change-row', { hasText: path });
const rowButton = (name, path) => (page) => row(page, path).getByRole('button', { name, exact: true });
const panelButton = (name) => (page) => page.locator('.review-actions').getByRole('button', { name, exact: true });

// The focused element, described: its text and the row (path) or the element it belongs to.
function focused() {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  const change = el.closest('.change-row');
  if (change) return `${el.textContent.trim()} in ${change.querySelector('.change-path').firstChild.textContent}`;
  return el.getAttribute('aria-label') ?? el.textContent.trim();
}

test('a refused review action shows its message in the changes panel and changes nothing', { skip }, async () => {
  const cases = [
    // action, its button, the command that refuses, the refusal
    ['Accept', rowButton('Accept', 'README.md'), 'task_accept_file', 'Conflict: README.md changed on disk since Zandrel wrote it.'],
    ['Reject', rowButton('Reject', 'src/a.ts'), 'task_reject_file', 'Access is denied. (os error 5)'],
    ['Accept all', panelButton('Accept all'), 'task_accept_all', 'No task is active.'],
    ['Reject all', panelButton('Reject all'), 'task_reject_all', 'There is not enough space on the disk. (os error 112)'],
    ['Undo task', panelButton('Undo task'), 'task_undo_checkpoint', 'Checkpoint belongs to another project.'],
  ];
  for (const size of [{ width: 1280, height: 800 }, { width: 700, height: 800 }]) {
    for (const [action, button, cmd, message] of cases) {
      const where = `${action} at ${size.width}`;
      // The command refuses once, then does its work.
      const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES, sequences: { [cmd]: [{ error: message }] } }, size);
      const { page } = app;
      try {
        await enterWorkspace(app);
        await requestWithChanges(app);
        await page.locator('.change-row', { hasText: 'README.md' }).click({ position: { x: 6, y: 6 } });
        await page.locator('.diff').waitFor();
        assert.ok((await page.locator('.changes [role=alert]').count()) >= 1, `${where}: a live region is in place before the error`);

        await button(page).click();
        const box = page.locator('.changes .error', { hasText: message });
        await box.waitFor();
        assert.equal(await box.textContent(), message, where);
        assert.ok(await box.evaluate((el) => !!el.closest('[role=alert]')), `${where}: announced`);
        const shown = await box.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.top >= 0 && r.bottom <= window.innerHeight && el.contains(hit);
        });
        assert.ok(shown, `${where}: the message is in view and not covered`);
        // Nothing changed.
        assert.equal(await page.locator('.change-row').count(), 2, where);
        assert.equal(await page.locator('.change-row.accepted').count(), 0, where);
        assert.equal(await page.locator('.diff').count(), 1, where);
        assert.equal(await page.locator('.state').textContent(), 'Review changes', where);
        assert.equal(await page.locator('.agent .error').count(), 0, `${where}: not in the agent column`);

        // The same action again, now accepted by the native side: the message goes.
        await button(page).click();
        await box.waitFor({ state: 'detached' });
        assert.equal((await app.calls(cmd)).length, 2, where);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    }
  }
});

test('focus stays in the changes list when a row or the whole list goes away', { skip }, async () => {
  const cases = [
    // name, what to do (by keyboard), where focus is afterwards
    ['reject a middle row', [rowButton('Reject', 'src/a.ts')], 'Reject in src/b.ts'],
    ['reject the last row', [rowButton('Reject', 'src/b.ts')], 'Reject in src/a.ts'],
    ['reject every row', [rowButton('Reject', 'README.md'), rowButton('Reject', 'src/a.ts'), rowButton('Reject', 'src/b.ts')], 'Changed files'],
    ['reject all', [panelButton('Reject all')], 'Changed files'],
    ['undo the task', [panelButton('Undo task')], 'Changed files'],
    ['accept all', [panelButton('Accept all')], 'Accept all'],
  ];
  for (const [name, steps, expected] of cases) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES }, { width: 1280, height: 800 });
    const { page } = app;
    try {
      await enterWorkspace(app);
      await requestWithChanges(app, ['src/a.ts', 'src/b.ts']);
      for (const step of steps) {
        const before = await page.locator('.change-row').count();
        await step(page).focus();
        await page.keyboard.press('Enter');
        await page.waitForFunction((n) => document.querySelectorAll('.change-row').length < n || document.querySelector('.state').textContent === 'Completed', before);
      }
      await page.waitForFunction((want) => {
        const el = document.activeElement;
        return !!el && el !== document.body && (el.textContent.trim() === want.split(' in ')[0] || el.getAttribute('aria-label') === want);
      }, expected, { timeout: 5000 }).catch(() => {});
      assert.equal(await page.evaluate(focused), expected, name);
      // The keyboard goes on from there: one step back is still in the panel.
      await page.keyboard.press('Shift+Tab');
      assert.ok(await page.evaluate(() => !!document.activeElement?.closest('.changes')), `${name}: Shift+Tab left the panel`);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('a diff of an earlier task closes when its task is no longer shown', { skip }, async () => {
  const cases = [
    // the next request's turns, what the list then shows
    ['a task without changes', [{ result: turn([], 'Nothing to do.') }], 0],
    ['a task that changes the same file', null, 2],
  ];
  for (const [name, turns, rows] of cases) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES }, { width: 1280, height: 800 });
    const { page } = app;
    try {
      await enterWorkspace(app);
      await requestWithChanges(app);
      await page.locator('.change-row', { hasText: 'README.md' }).click({ position: { x: 6, y: 6 } });
      await page.locator('.diff', { hasText: '+Hello' }).waitFor();
      if (turns) {
        await page.locator('.composer textarea').fill('Next');
        for (const t of turns) await app.pushTurn(t);
        await page.locator('button.send').click();
        await page.locator('.state', { hasText: 'Completed' }).waitFor();
        await page.locator('.changes .empty', { hasText: 'No changes from this Zandrel task.' }).waitFor();
      } else {
        await requestWithChanges(app, ['src/c.ts'], 'Again');
      }
      assert.equal(await page.locator('.change-row').count(), rows, name);
      assert.equal(await page.locator('.diff').count(), 0, `${name}: the earlier diff is still open`);
      assert.equal(await page.locator('.change-row.active').count(), 0, name);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});
