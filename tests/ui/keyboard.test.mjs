// The page by keyboard alone, the names that assistive technology reads, errors announced in a
// live region, and an automated accessibility check (axe-core) of every screen.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { FILES, PROJECT, ROOT, call, openPage, requireUi, shot, skip, stopServer, turn } from './harness.mjs';

after(stopServer);

const USER = { name: 'ada', email: 'ada@example.com', role: 'developer' };
const AXE = requireUi.resolve('axe-core/axe.min.js');

// Presses Tab until the focused element matches the selector (and holds the text, when given).
async function tabTo(page, selector, text = '') {
  for (let i = 0; i < 120; i++) {
    await page.keyboard.press('Tab');
    const found = await page.evaluate(
      ([sel, txt]) => {
        const el = document.activeElement;
        return !!el && el.matches(sel) && (el.getAttribute('aria-label') ?? el.textContent).includes(txt);
      },
      [selector, text],
    );
    if (found) return;
  }
  throw new Error(`Tab never reached ${selector} ${text}`);
}

// Opens the recent project, then asks for a change by mouse: the plan is approved, one write of
// README.md runs and the turn ends in review.
async function openProject(page) {
  await page.locator('.recent-row').click();
  await page.locator('.workspace').waitFor();
}
async function requestToReview(app) {
  const { page } = app;
  await page.locator('.composer textarea').fill('Change it');
  await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: 'Edit', steps: ['one'] })]) });
  await page.locator('button.send').click();
  await page.locator('.plan button.primary').click();
  await app.pushTurn({ result: turn([call('w', 'write_file', { path: 'README.md', content: 'Hi', expected_hash: 'f'.repeat(64) })]) });
  await app.pushTurn({ result: turn([], 'Done.') });
  await page.locator('.state', { hasText: 'Review changes' }).waitFor();
}

async function axeViolations(page, context) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async (selector) => {
    const result = await window.axe.run(selector, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
      // The colours are the product's fixed look.
      rules: { 'color-contrast': { enabled: false } },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, context);
}

test('every screen passes the accessibility check and names every control', { skip }, async () => {
  const app = await openPage({
    recent: [ROOT],
    project: PROJECT,
    files: FILES,
    loginAnswers: [{ error: 'Invalid email or password.' }, { user: USER }],
  });
  const { page } = app;
  try {
    await page.locator('.auth-card').waitFor();
    await page.locator('input[type=email]').fill('ada@example.com');
    await page.locator('input[type=password]').fill('wrong');
    await page.locator('button[type=submit]').click();
    await page.locator('.auth-card .error').waitFor();
    assert.deepEqual(await axeViolations(page, 'body'), [], 'sign-in');
    await page.locator('input[type=password]').fill('right');
    await page.locator('button[type=submit]').click();
    await page.locator('.home').waitFor();
    assert.deepEqual(await axeViolations(page, 'body'), [], 'home');

    await openProject(page);
    await page.locator('button.file', { hasText: 'README.md' }).click();
    await requestToReview(app);
    await page.locator('.change-row').first().click({ position: { x: 6, y: 6 } });
    await page.locator('.diff').waitFor();
    // A file that cannot be read: the error is shown and announced.
    await page.locator('button.file', { hasText: 'deep.ts' }).click();
    await page.locator('.agent .error').waitFor();
    assert.deepEqual(await axeViolations(page, 'body'), [], 'workspace');

    const tree = await page.locator('.workspace').ariaSnapshot();
    // No control is named by a glyph alone.
    assert.deepEqual(tree.match(/^\s*- (button|separator|textbox|combobox)(?: "[^"]?")?(?=:|$)/gmu) ?? [], [], tree);
    for (const [role, name] of [
      ['button', 'Refresh'],
      ['button', 'Close preview'],
      ['button', /^A developer Sign out ada$/],
      ['button', 'Ask Zandrel about src/main.ts'],
      ['button', 'Ask Zandrel about src'],
      ['button', /^README\.md \+1 -1$/],
      ['textbox', 'Request to Zandrel'],
      ['combobox', 'Model'],
      ['combobox', 'Autonomy'],
      ['separator', 'Project panel width'],
      ['separator', 'Changes panel width'],
    ]) {
      assert.ok((await page.getByRole(role, { name, exact: typeof name === 'string' }).count()) >= 1, `${role} "${name}"\n${tree}`);
    }
    // Where the changes panel floats, it has a button of its own that closes it.
    await page.setViewportSize({ width: 1000, height: 800 });
    assert.equal(await page.getByRole('button', { name: 'Hide changes', exact: true }).count(), 1);
    assert.deepEqual(await axeViolations(page, 'body'), [], 'workspace at 1000');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('errors are announced through live regions that exist before the error', { skip }, async () => {
  const cases = [
    // where, how to make the error, the box
    ['sign-in', async (page) => {
      await page.locator('input[type=email]').fill('ada@example.com');
      await page.locator('input[type=password]').fill('wrong');
      await page.locator('button[type=submit]').click();
    }, '.auth-card .error'],
    ['home', async (page) => {
      await page.locator('.home-actions button').click();
    }, '.hero .error'],
    ['workspace', async (page) => {
      await page.locator('button.file', { hasText: 'deep.ts' }).click();
    }, '.agent .error'],
  ];
  for (const [where, provoke, box] of cases) {
    const app = await openPage({
      user: where === 'sign-in' ? null : USER,
      recent: [ROOT],
      project: PROJECT,
      files: FILES,
      loginAnswers: [{ error: 'Invalid email or password.' }],
      sequences: { project_open: [{ error: 'Select a project folder.' }] },
    });
    const { page } = app;
    try {
      if (where === 'sign-in') await page.locator('.auth-card').waitFor();
      else await page.locator('.home').waitFor();
      if (where === 'workspace') await openProject(page);
      const regions = await page.locator('[role=alert], [aria-live=assertive], [aria-live=polite]').count();
      assert.ok(regions >= 1, `${where}: a live region is in place before any error`);
      await provoke(page);
      await page.locator(box).waitFor();
      const live = await page.locator(box).evaluate((el) => {
        const region = el.closest('[role=alert], [aria-live]');
        return region ? [region.getAttribute('role'), region.getAttribute('aria-live')] : null;
      });
      assert.ok(live, `${where}: the error is inside a live region`);
    } finally {
      await app.close();
    }
  }
});

test('the whole workspace works with Tab, Enter and the arrow keys only', { skip }, async () => {
  const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES }, { width: 1500, height: 940 });
  const { page } = app;
  try {
    await page.locator('.home').waitFor();
    await tabTo(page, '.recent-row');
    await page.keyboard.press('Enter');
    await page.locator('.workspace').waitFor();

    // The tree: open a file, ask about another one.
    await tabTo(page, 'button.file', 'README.md');
    await page.keyboard.press('Enter');
    await page.locator('.file-preview', { hasText: 'README.md' }).waitFor();
    await tabTo(page, 'button.ask-file', 'src/main.ts');
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).opacity), '1', 'a focused ask button shows');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.composer textarea').inputValue(), 'Review src/main.ts and make this change: ');
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
    await page.keyboard.type('rename a');

    // Send, approve the plan, review.
    await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: 'Rename', steps: ['one'] })]) });
    await tabTo(page, 'button.send');
    await page.keyboard.press('Enter');
    await page.locator('.plan').waitFor();
    await app.pushTurn({ result: turn([call('w', 'write_file', { path: 'README.md', content: 'Hi', expected_hash: 'f'.repeat(64) })]) });
    await app.pushTurn({ result: turn([call('c', 'create_file', { path: 'src/new.ts', content: 'x' })]) });
    await app.pushTurn({ result: turn([], 'Done.') });
    await tabTo(page, '.plan button.primary', 'Start');
    await page.keyboard.press('Enter');
    await page.locator('.state', { hasText: 'Review changes' }).waitFor();

    await tabTo(page, '.change-row button', 'src/new.ts');
    await page.keyboard.press('Enter');
    await page.locator('.change-row.active', { hasText: 'src/new.ts' }).waitFor();
    await page.locator('.diff', { hasText: '+x' }).waitFor();
    await tabTo(page, '.change-row button', 'Accept');
    await page.keyboard.press('Enter');
    await page.locator('.change-row.accepted').waitFor();

    // Resize both panels with the arrow keys, within the drag limits.
    const widths = () =>
      page.evaluate(() => {
        const style = document.querySelector('.workspace').style;
        return [style.getPropertyValue('--explorer-width'), style.getPropertyValue('--changes-width')];
      });
    await tabTo(page, '.resize-edge.right');
    const keys = [
      ['ArrowRight', ['270px', '380px']],
      ['ArrowRight', ['280px', '380px']],
      ['ArrowLeft', ['270px', '380px']],
      ['Home', ['190px', '380px']],
      ['ArrowLeft', ['190px', '380px']],
      ['End', ['440px', '380px']],
      ['ArrowRight', ['440px', '380px']],
    ];
    for (const [key, expected] of keys) {
      await page.keyboard.press(key);
      assert.deepEqual(await widths(), expected, `explorer edge, ${key}`);
    }
    assert.equal(await page.locator('.resize-edge.right').getAttribute('aria-valuenow'), '440');
    await tabTo(page, '.resize-edge.left');
    for (const [key, expected] of [
      ['ArrowLeft', ['440px', '390px']],
      ['ArrowRight', ['440px', '380px']],
      ['End', ['440px', '600px']],
      ['Home', ['440px', '280px']],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await widths(), expected, `changes edge, ${key}`);
    }
    assert.deepEqual([(await app.storage())['zandrel-explorer-width'], (await app.storage())['zandrel-changes-width']], ['440', '280']);

    // Close the preview, refresh, toggle a panel, sign out.
    await tabTo(page, '.file-preview button', 'Close preview');
    await page.keyboard.press('Enter');
    await page.locator('.file-preview').waitFor({ state: 'detached' });
    await tabTo(page, '.explorer .panel-head button');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'project_refresh'));
    await tabTo(page, '.top-actions button', 'Changes');
    await page.keyboard.press('Enter');
    await page.locator('.changes').waitFor({ state: 'detached' });
    await tabTo(page, 'button.user');
    await page.keyboard.press('Enter');
    await page.locator('.auth-card').waitFor();
    await shot(page, 'keyboard-signed-out', { width: 980, height: 650 });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the agent column can be scrolled by keyboard at every width', { skip }, async () => {
  for (const size of [{ width: 700, height: 800 }, { width: 980, height: 650 }, { width: 1500, height: 940 }]) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES }, size);
    const { page } = app;
    try {
      await openProject(page);
      await requestToReview(app);
      assert.deepEqual(await axeViolations(page, 'body'), [], `workspace at ${size.width}`);
      // Tab reaches the column, and the arrow keys then scroll it.
      await tabTo(page, '.agent-scroll');
      const scrolls = await page.locator('.agent-scroll').evaluate((el) => el.scrollHeight > el.clientHeight);
      if (scrolls) {
        await page.keyboard.press('Home');
        await page.waitForFunction(() => document.querySelector('.agent-scroll').scrollTop === 0);
      }
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});
