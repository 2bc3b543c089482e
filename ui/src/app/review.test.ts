import { describe, expect, it } from 'vitest';

import type { FileChange } from '../ipc/types';
import { focusAfterRemoval, runReview, shownSelection, type ReviewAction, type ReviewView } from './review';

const change = (path: string, task = 'task-1', diff = `+${path}`) =>
  ({ path, status: 'M', additions: 1, deletions: 0, diff, checkpointId: task }) as FileChange;

const A = change('a.ts');
const B = change('b.ts');
const C = change('c.ts');

function view(partial: Partial<ReviewView> = {}): ReviewView {
  return { changes: [A, B, C], accepted: new Set(['b.ts']), selected: B, ...partial };
}

describe('review actions', () => {
  const actions: Array<[string, ReviewAction, string]> = [
    ['accept', { kind: 'accept', path: 'a.ts' }, 'task_accept_file'],
    ['reject', { kind: 'reject', path: 'a.ts' }, 'task_reject_file'],
    ['accept all', { kind: 'acceptAll' }, 'task_accept_all'],
    ['reject all', { kind: 'rejectAll' }, 'task_reject_all'],
    ['undo', { kind: 'undo', taskId: 'task-1' }, 'task_undo_checkpoint'],
  ];

  it.each(actions)('a refused %s changes nothing and gives the message unchanged', async (_name, action, cmd) => {
    for (const refusal of ['Access is denied. (os error 5)', new Error('boom')]) {
      const calls: string[] = [];
      const outcome = await runReview(
        async (c) => {
          calls.push(c);
          throw refusal;
        },
        action,
        () => view(),
      );
      expect(calls).toEqual([cmd]);
      expect(outcome).toEqual({ ok: false, error: typeof refusal === 'string' ? refusal : 'Error: boom' });
    }
  });

  it('each action, once answered, says what the panel shows next', async () => {
    const answer = (value: unknown) => async () => value;
    const reject = await runReview(answer([A, C]), { kind: 'reject', path: 'b.ts' }, () => view());
    expect(reject).toEqual({
      ok: true,
      patch: { accepted: new Set(), changes: [A, C], selected: null },
      completed: false,
      refresh: false,
      focus: { row: 1 },
    });
    const accept = await runReview(answer([A, B, C]), { kind: 'accept', path: 'c.ts' }, () => view());
    expect(accept).toMatchObject({ ok: true, patch: { accepted: new Set(['b.ts', 'c.ts']) }, completed: false, focus: null });
    const all = await runReview(answer(null), { kind: 'acceptAll' }, () => view());
    expect(all).toMatchObject({ ok: true, patch: { accepted: new Set(['a.ts', 'b.ts', 'c.ts']) }, completed: true });
    const none = await runReview(answer(null), { kind: 'rejectAll' }, () => view());
    expect(none).toEqual({ ok: true, patch: { changes: [], selected: null, accepted: new Set() }, completed: true, refresh: false, focus: 'list' });
    const undo = await runReview(answer(null), { kind: 'undo', taskId: 't' }, () => view());
    expect(undo).toEqual({ ok: true, patch: { selected: null }, completed: true, refresh: true, focus: 'list' });
  });

  it('the view is read when the command has answered, not before', async () => {
    let current = view({ changes: [A] });
    const outcome = await runReview(
      async () => {
        current = view({ changes: [A, B] });
        return null;
      },
      { kind: 'acceptAll' },
      () => current,
    );
    expect(outcome).toMatchObject({ patch: { accepted: new Set(['a.ts', 'b.ts']) } });
  });

  it('an undo without a task calls nothing', async () => {
    const calls: string[] = [];
    expect(await runReview(async (c) => void calls.push(c), { kind: 'undo', taskId: '' }, () => view())).toBeNull();
    expect(calls).toEqual([]);
  });

  it('a rejection that leaves another row selected keeps it', async () => {
    const outcome = await runReview(async () => [B, C], { kind: 'reject', path: 'a.ts' }, () => view());
    expect(outcome).toMatchObject({ patch: { selected: B }, focus: { row: 0 } });
  });
});

describe('focus after a row goes away', () => {
  it.each([
    ['a middle row: the row that took its place', [A, B, C], 'b.ts', [A, C], { row: 1 }],
    ['the first row', [A, B, C], 'a.ts', [B, C], { row: 0 }],
    ['the last row: the one before it', [A, B, C], 'c.ts', [A, B], { row: 1 }],
    ['the only row: the list', [A], 'a.ts', [], 'list'],
    ['a path the list did not show', [A, B], 'x.ts', [A, B], { row: 0 }],
  ] as const)('%s', (_name, before, path, after, expected) => {
    expect(focusAfterRemoval([...before], path, [...after])).toEqual(expected);
  });
});

describe('the diff shown', () => {
  it.each([
    ['none selected', null, [A], null],
    ['the same file in the same task, with its latest diff', A, [change('a.ts', 'task-1', '+newer')], change('a.ts', 'task-1', '+newer')],
    ['the file is gone from the list', A, [B], null],
    ['the same file in a later task', A, [change('a.ts', 'task-2')], null],
    ['an empty list', A, [], null],
    ['entries without path or task', { diff: 42 } as unknown as FileChange, [{ diff: 42 } as unknown as FileChange, null as unknown as FileChange], { diff: 42 }],
  ] as const)('%s', (_name, selected, changes, expected) => {
    expect(shownSelection(selected as FileChange | null, [...changes] as FileChange[])).toEqual(expected);
  });
});
