// Sign-out, the selects, and the workspace layout at the window sizes that used to hide or clip
// controls: each case drives the built page in Chromium with the scripted native side.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { FILES, PROJECT, ROOT, call, openPage, shot, skip, stopServer, turn } from './harness.mjs';

after(stopServer);

const USER = { name: 'ada', email: 'ada@example.com', role: 'developer' };

async function enterWorkspace(app) {
  await app.page.locator('.recent-row').first().click();
  await app.page.locator('.workspace').waitFor();
}

// Every control of the workspace that is rendered must lie inside the window and inside the
// boxes that clip it, and be the topmost element at its centre. Returns one line per fault.
function layoutFaults() {
  const faults = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const root = document.documentElement;
  if (root.scrollWidth > vw) faults.push(`page is ${root.scrollWidth} wide in a ${vw} window`);
  const workspace = document.querySelector('.workspace');
  if (workspace.scrollWidth > workspace.clientWidth) faults.push(`grid is ${workspace.scrollWidth} wide in ${workspace.clientWidth}`);
  const name = (el) => `${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).replace(/ /g, '.') : ''} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 30)}"`;
  for (const panel of document.querySelectorAll('.panel')) {
    const r = panel.getBoundingClientRect();
    if (r.left < -0.5 || r.right > vw + 0.5) faults.push(`${name(panel)} spans ${r.left}..${r.right} in ${vw}`);
  }
  for (const el of document.querySelectorAll('.workspace button, .workspace select, .workspace textarea')) {
    if (el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible' || el.classList.contains('ask-file')) continue;
    // A control in a scrolling area counts where scrolling that area brings it; the page itself
    // never scrolls.
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const page = document.scrollingElement;
    if (page.scrollLeft !== 0 || page.scrollTop !== 0) {
      faults.push(`${name(el)} is reached only by scrolling the page`);
      page.scrollLeft = 0;
      page.scrollTop = 0;
      continue;
    }
    const r = el.getBoundingClientRect();
    if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5) {
      faults.push(`${name(el)} lies outside the window (${Math.round(r.left)},${Math.round(r.top)}..${Math.round(r.right)},${Math.round(r.bottom)})`);
      continue;
    }
    let clipped = false;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) {
        faults.push(`${name(el)} is clipped by ${name(a)}`);
        clipped = true;
        break;
      }
    }
    if (clipped) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !el.contains(hit)) faults.push(`${name(el)} is covered by ${hit ? name(hit) : 'nothing'}`);
  }
  return faults;
}

test('signing out forgets the password and keeps the address and the choice', { skip }, async () => {
  const app = await openPage({ recent: [ROOT], project: PROJECT, files: FILES });
  const { page } = app;
  try {
    const password = page.locator('input[type=password]');
    const signIn = async (secret) => {
      await page.locator('input[type=email]').fill('ada@example.com');
      await password.fill(secret);
      await page.locator('button[type=submit]').click();
    };
    await page.locator('.auth-card').waitFor();
    await page.locator('.check input').uncheck();
    for (const place of ['home', 'workspace']) {
      await signIn(`secret-${place}`);
      if (place === 'home') await page.locator('.home').waitFor();
      else await enterWorkspace(app);
      await page.locator(`.${place} button.user`).click();
      await page.locator('.auth-card').waitFor();
      assert.equal(await password.inputValue(), '', `after signing out from ${place}`);
      assert.equal(await page.locator('input[type=email]').inputValue(), 'ada@example.com');
      assert.equal(await page.locator('.check input').isChecked(), false);
      // An empty password cannot be sent: the next sign-in needs it typed again.
      const before = (await app.calls('auth_login')).length;
      await page.locator('button[type=submit]').click();
      assert.equal((await app.calls('auth_login')).length, before);
    }
    assert.deepEqual(
      (await app.calls('auth_login')).map((c) => c.args.password),
      ['secret-home', 'secret-workspace'],
    );
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the selects show the model and the autonomy that are in force', { skip }, async () => {
  const cases = [
    // stored model, stored autonomy, model shown, value sent, autonomy shown
    [undefined, undefined, 'Auto · Recommended', null, 'Balanced'],
    ['chat-c', 'safe', 'Chat C', 'chat-c', 'Safe · approve writes'],
    ['retired-model', 'full', 'retired-model', 'retired-model', 'Full autonomy'],
    ['embed-b', 'reckless', 'embed-b', 'embed-b', 'Balanced'],
    ['chat-a', 'SAFE', 'Chat A', 'chat-a', 'Balanced'],
    ['auto', ' safe', 'Auto · Recommended', null, 'Balanced'],
  ];
  for (const [model, autonomy, modelShown, modelSent, autonomyShown] of cases) {
    const storage = {};
    if (model !== undefined) storage['zandrel-model'] = model;
    if (autonomy !== undefined) storage['zandrel-autonomy'] = autonomy;
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES, storage });
    const { page } = app;
    try {
      await enterWorkspace(app);
      await page.locator('.composer select option', { hasText: 'Chat C' }).waitFor({ state: 'attached' });
      const shown = await page.locator('.composer select').evaluateAll((selects) => selects.map((s) => s.selectedOptions[0]?.textContent));
      assert.deepEqual(shown, [modelShown, autonomyShown], `stored ${model} / ${autonomy}`);
      await page.locator('.composer textarea').fill('Write it');
      await app.pushTurn({ result: turn([]) });
      await page.locator('button.send').click();
      await page.locator('.state', { hasText: 'Completed' }).waitFor();
      assert.equal((await app.calls('agent_turn'))[0].args.model, modelSent);
      // Storage keeps what was stored; only the select shows what it means.
      const stored = await app.storage();
      assert.equal(stored['zandrel-autonomy'], autonomy);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('a stored width outside the drag limits is held to them when read', { skip }, async () => {
  const cases = [
    [{ 'zandrel-explorer-width': '-500', 'zandrel-changes-width': '-1' }, ['190px', '280px']],
    [{ 'zandrel-explorer-width': '99999', 'zandrel-changes-width': '5000' }, ['440px', '600px']],
    [{ 'zandrel-explorer-width': '100', 'zandrel-changes-width': '200' }, ['190px', '280px']],
    [{ 'zandrel-explorer-width': 'abc', 'zandrel-changes-width': '0' }, ['260px', '380px']],
    [{ 'zandrel-explorer-width': '300.5', 'zandrel-changes-width': '-Infinity' }, ['300.5px', '380px']],
  ];
  for (const [storage, widths] of cases) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES, storage }, { width: 1500, height: 940 });
    try {
      await enterWorkspace(app);
      const shown = await app.page.evaluate(() => {
        const style = document.querySelector('.workspace').style;
        return [style.getPropertyValue('--explorer-width'), style.getPropertyValue('--changes-width')];
      });
      assert.deepEqual(shown, widths, JSON.stringify(storage));
      assert.ok((await app.page.locator('.explorer').boundingBox()).width >= 190);
      assert.ok((await app.page.locator('.changes').boundingBox()).width >= 280);
    } finally {
      await app.close();
    }
  }
});

test('no control is clipped or covered, at any window size and panel width', { skip }, async () => {
  const longRoot = '\\\\?\\C:\\Users\\ada\\projects\\a-very-long-folder-name-for-the-workspace\\with\\many\\levels\\below\\it\\orbit-service';
  const widest = { 'zandrel-explorer-width': '440', 'zandrel-changes-width': '600' };
  const cases = [
    // name, viewport, stored preferences, root
    ['default', { width: 1101, height: 800 }, {}, ROOT],
    ['default', { width: 1120, height: 800 }, {}, ROOT],
    ['default', { width: 1150, height: 800 }, {}, ROOT],
    ['widest', { width: 1101, height: 800 }, widest, ROOT],
    ['widest', { width: 1300, height: 800 }, widest, ROOT],
    ['widest', { width: 1500, height: 940 }, widest, ROOT],
    ['long-root', { width: 980, height: 650 }, {}, longRoot],
    ['long-root', { width: 1100, height: 800 }, widest, longRoot],
    ['floating', { width: 1000, height: 800 }, {}, ROOT],
    ['floating', { width: 760, height: 800 }, {}, ROOT],
    ['floating', { width: 700, height: 800 }, {}, ROOT],
    ['no-explorer', { width: 1101, height: 800 }, { 'zandrel-explorer-open': '0', ...widest }, ROOT],
  ];
  for (const [label, viewport, storage, root] of cases) {
    const project = { ...PROJECT, root };
    const app = await openPage({ user: USER, recent: [root], project, files: FILES, storage }, viewport);
    const { page } = app;
    const where = `${label} at ${viewport.width}x${viewport.height}`;
    try {
      await enterWorkspace(app);
      // Idle, with a preview, a change selected and the diff shown.
      await page.locator('.composer textarea').fill('Change the README');
      await app.pushTurn({ result: turn([call('p', 'propose_plan', { summary: 'Edit the README', steps: ['Write it'] })]) });
      await page.locator('button.send').click();
      await page.locator('.plan button.primary').click();
      await app.pushTurn({ result: turn([call('w', 'write_file', { path: 'README.md', content: 'Hi', expected_hash: 'f'.repeat(64) })]) });
      await app.pushTurn({ result: turn([], 'Done.') });
      await page.locator('.state', { hasText: 'Review changes' }).waitFor();
      if (await page.locator('.explorer').isVisible()) {
        await page.locator('button.file', { hasText: 'README.md' }).click();
        await page.locator('.file-preview').waitFor();
      }
      await page.locator('.change-row').first().click({ position: { x: 8, y: 8 } });
      await page.locator('.diff').waitFor();
      await page.locator('.composer textarea').fill('A second request, still running');
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${where}, idle`);
      await shot(page, `layout-${label}-idle`, viewport);

      // Busy: the Stop buttons show and must stay usable.
      await page.locator('button.send').click();
      await app.pushTurn({ deltas: ['Working on it'], hold: true, result: turn([], 'late') });
      await page.locator('.streaming').waitFor();
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${where}, busy`);
      await shot(page, `layout-${label}-busy`, viewport);
      await page.locator('.composer button.stop').click();
      await page.locator('.state', { hasText: 'Cancelled' }).waitFor();
      await app.release('agent_turn');

      // The changes panel can always be closed, and the button that closes it is not covered.
      const hide = page.getByRole('button', { name: /changes/i }).filter({ visible: true }).first();
      await hide.click();
      await page.locator('.changes').waitFor({ state: 'detached' });
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${where}, changes closed`);

      if (label === 'long-root') {
        // One line for each top-bar button, a round initial.
        const heights = await page.locator('.top-actions button').evaluateAll((buttons) => buttons.filter((b) => b.getClientRects().length > 0 && !b.classList.contains('user')).map((b) => Math.round(b.getBoundingClientRect().height)));
        assert.equal(new Set(heights).size, 1, `${where}: button heights ${heights}`);
        const initial = await page.locator('.user .initial').boundingBox();
        assert.deepEqual([Math.round(initial.width), Math.round(initial.height)], [28, 28], where);
      }
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('the selects and the brand have their own look in every engine', { skip }, async () => {
  const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES });
  const { page } = app;
  try {
    await enterWorkspace(app);
    const selects = await page.locator('.composer select').evaluateAll((list) =>
      list.map((s) => {
        const c = getComputedStyle(s);
        return [c.appearance, c.backgroundColor, c.borderTopColor, c.borderTopStyle, c.color, c.borderTopLeftRadius];
      }),
    );
    for (const look of selects) assert.deepEqual(look, ['none', 'rgb(11, 11, 10)', 'rgb(42, 41, 37)', 'solid', 'rgb(255, 255, 255)', '10px']);
    const spacing = await page.locator('.topbar .brand-name').evaluate((brand) =>
      [...brand.children].map((el) => [getComputedStyle(el).fontSize, getComputedStyle(el).letterSpacing]),
    );
    assert.deepEqual(spacing, [['13px', '1.82px'], ['8px', '1.12px']]);
  } finally {
    await app.close();
  }
});

test('at 760 pixels and below the changes panel opens again after it was closed', { skip }, async () => {
  for (const width of [760, 700, 420]) {
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES }, { width, height: 800 });
    const { page } = app;
    try {
      await enterWorkspace(app);
      await page.getByRole('button', { name: 'Hide changes', exact: true }).click();
      await page.locator('.changes').waitFor({ state: 'detached' });
      const open = page.getByRole('button', { name: /^Changes \d+$/ }).filter({ visible: true });
      assert.equal(await open.count(), 1, `${width}: a button opens the changes panel`);
      await open.click();
      await page.locator('.changes').waitFor();
      assert.equal((await app.storage())['zandrel-changes-open'], '1');
      assert.deepEqual(await page.evaluate(layoutFaults), [], `${width}, opened again`);
      // Only the state pill and this button stay in the top bar.
      const shown = await page.locator('.top-actions > *').evaluateAll((els) => els.filter((el) => el.getClientRects().length > 0).map((el) => el.className || el.textContent));
      assert.deepEqual(shown, ['changes-toggle', 'state state-idle'], `${width}`);
    } finally {
      await app.close();
    }
  }
});

test('the separators move the drawn width and say what is drawn', { skip }, async () => {
  const cases = [
    // stored widths, window width, the edge, key, expected drawn change of that panel
    [{ 'zandrel-explorer-width': '440', 'zandrel-changes-width': '600' }, 1150, '.resize-edge.left', 'ArrowRight', -10],
    [{ 'zandrel-explorer-width': '440', 'zandrel-changes-width': '600' }, 1150, '.resize-edge.right', 'ArrowLeft', -10],
    [{ 'zandrel-explorer-width': '440', 'zandrel-changes-width': '600' }, 1150, '.resize-edge.left', 'Home', 280 - 335],
    [{ 'zandrel-explorer-width': '260', 'zandrel-changes-width': '600' }, 1150, '.resize-edge.left', 'ArrowRight', -10],
    [{ 'zandrel-explorer-width': '260', 'zandrel-changes-width': '380' }, 1500, '.resize-edge.left', 'ArrowLeft', 10],
    [{ 'zandrel-explorer-width': '260', 'zandrel-changes-width': '380' }, 1500, '.resize-edge.right', 'ArrowRight', 10],
  ];
  for (const [storage, width, edge, key, moved] of cases) {
    const where = `${JSON.stringify(storage)} at ${width}, ${edge} ${key}`;
    const app = await openPage({ user: USER, recent: [ROOT], project: PROJECT, files: FILES, storage }, { width, height: 800 });
    const { page } = app;
    try {
      await enterWorkspace(app);
      const panel = edge === '.resize-edge.left' ? '.changes' : '.explorer';
      const drawn = async () => Math.round((await page.locator(panel).boundingBox()).width);
      const said = async () => Number(await page.locator(edge).getAttribute('aria-valuenow'));
      const before = await drawn();
      await page.waitForFunction(([sel, w]) => document.querySelector(sel).getAttribute('aria-valuenow') === String(w), [edge, before], { timeout: 5000 }).catch(() => {});
      assert.equal(await said(), before, `${where}: says what is drawn`);
      await page.locator(edge).focus();
      await page.keyboard.press(key);
      await page.waitForFunction(([sel, w]) => document.querySelector(sel).getBoundingClientRect().width !== w, [panel, before], { timeout: 5000 }).catch(() => {});
      assert.equal((await drawn()) - before, moved, `${where}: moves what is drawn`);
      await page.waitForFunction(([sel, w]) => document.querySelector(sel).getAttribute('aria-valuenow') === String(w), [edge, await drawn()], { timeout: 5000 }).catch(() => {});
      assert.equal(await said(), await drawn(), `${where}: says what is drawn after the key`);
    } finally {
      await app.close();
    }
  }
});

test('"Keep me signed in" is drawn in the page\'s own colours', { skip }, async () => {
  const app = await openPage({ recent: [ROOT] });
  const { page } = app;
  try {
    const box = page.locator('.check input');
    await box.waitFor();
    const look = () =>
      box.evaluate((el) => {
        const c = getComputedStyle(el);
        const tick = getComputedStyle(el, '::after');
        return { appearance: c.appearance, background: c.backgroundColor, border: c.borderTopColor, tick: tick.content === 'none' ? null : tick.borderRightColor };
      });
    assert.deepEqual(await look(), { appearance: 'none', background: 'rgb(255, 121, 0)', border: 'rgb(255, 121, 0)', tick: 'rgb(9, 7, 4)' }, 'checked');
    await box.uncheck();
    assert.deepEqual(await look(), { appearance: 'none', background: 'rgb(11, 11, 10)', border: 'rgb(153, 150, 143)', tick: null }, 'unchecked');
    // Still a checkbox to the keyboard: Space ticks it, and focus shows.
    await box.focus();
    await page.keyboard.press('Space');
    assert.equal(await box.isChecked(), true);
    assert.notEqual(await box.evaluate((el) => getComputedStyle(el).boxShadow), 'none', 'focus shows');
    const size = await box.boundingBox();
    assert.deepEqual([Math.round(size.width), Math.round(size.height)], [16, 16]);
    await shot(page, 'signin-check', { width: 980, height: 650 });
  } finally {
    await app.close();
  }
});
