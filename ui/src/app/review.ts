// Review of a task's changes, without React: each action calls its native command and, once the
// command has answered, says what the changes panel shows next. A refused command changes nothing
// and comes back as the text to show.

import { failureText } from '../agent/loop';
import type { FileChange, Invoke } from '../ipc/types';
import { asChanges } from './answers';

export interface ReviewView {
  changes: FileChange[];
  accepted: Set<string>;
  selected: FileChange | null;
}

export type ReviewAction =
  | { kind: 'accept'; path: string }
  | { kind: 'reject'; path: string }
  | { kind: 'acceptAll' }
  | { kind: 'rejectAll' }
  | { kind: 'undo'; taskId: string };

// Where the keyboard goes once the panel is drawn again: a row's button (by the row's place in the
// new list), or the list itself when no row is left. None keeps it where it is.
export type FocusTarget = { row: number } | 'list' | null;

export type ReviewOutcome =
  | { ok: false; error: string }
  | {
      ok: true;
      // What changes in the panel; a part that is absent stays as it is.
      patch: Partial<ReviewView>;
      // The task ends here: the phase becomes COMPLETED.
      completed: boolean;
      // The project and its change list are read again (after an undo), before the patch applies.
      refresh: boolean;
      focus: FocusTarget;
    };

// A value from the native side as text; missing reads as empty.
function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

export function changePath(change: FileChange | null | undefined): string {
  return text(change?.path);
}

// After a row went away: the row that took its place, the one before it when it was the last, or
// the list when it is empty.
export function focusAfterRemoval(before: FileChange[], path: string, after: FileChange[]): FocusTarget {
  if (after.length === 0) return 'list';
  const at = before.findIndex((change) => changePath(change) === path);
  return { row: Math.min(Math.max(at, 0), after.length - 1) };
}

// The selected change as the current list has it: the entry of the same file in the same task
// (with its latest diff), or none when that file or that task is no longer shown.
export function shownSelection(selected: FileChange | null, changes: FileChange[]): FileChange | null {
  if (selected === null) return null;
  const path = changePath(selected);
  const task = text(selected.checkpointId);
  return changes.find((change) => changePath(change) === path && text(change?.checkpointId) === task) ?? null;
}

function commandOf(action: ReviewAction): [string, Record<string, unknown>] {
  switch (action.kind) {
    case 'accept':
      return ['task_accept_file', { path: action.path }];
    case 'reject':
      return ['task_reject_file', { path: action.path }];
    case 'acceptAll':
      return ['task_accept_all', {}];
    case 'rejectAll':
      return ['task_reject_all', {}];
    case 'undo':
      return ['task_undo_checkpoint', { checkpointId: action.taskId }];
  }
}

// What the panel shows once the command has answered; `view` is read then, not before the call.
export function afterAnswer(action: ReviewAction, answer: unknown, view: ReviewView): ReviewOutcome {
  const done = (patch: Partial<ReviewView>, extra: { completed?: boolean; refresh?: boolean; focus?: FocusTarget } = {}) => ({
    ok: true as const,
    patch,
    completed: extra.completed ?? false,
    refresh: extra.refresh ?? false,
    focus: extra.focus ?? null,
  });
  switch (action.kind) {
    case 'accept':
      return done({ accepted: new Set(view.accepted).add(action.path) });
    case 'reject': {
      const accepted = new Set(view.accepted);
      accepted.delete(action.path);
      const changes = asChanges(answer);
      const selected = view.selected !== null && changePath(view.selected) === action.path ? null : view.selected;
      return done({ accepted, changes, selected }, { focus: focusAfterRemoval(view.changes, action.path, changes) });
    }
    case 'acceptAll':
      return done({ accepted: new Set([...view.accepted, ...view.changes.map((c) => String(c?.path))]) }, { completed: true });
    case 'rejectAll':
      return done({ changes: [], selected: null, accepted: new Set() }, { completed: true, focus: 'list' });
    case 'undo':
      return done({ selected: null }, { completed: true, refresh: true, focus: 'list' });
  }
}

// Runs one review action. An undo without a task does nothing and answers null.
export async function runReview(invoke: Invoke, action: ReviewAction, current: () => ReviewView): Promise<ReviewOutcome | null> {
  if (action.kind === 'undo' && action.taskId === '') return null;
  const [cmd, args] = commandOf(action);
  let answer: unknown;
  try {
    answer = await invoke(cmd, args);
  } catch (failure) {
    return { ok: false, error: failureText(failure) };
  }
  return afterAnswer(action, answer, current());
}
