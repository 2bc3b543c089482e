// Review in the changes panel: the selected change, the review actions with their refusals shown
// in the panel, and where the keyboard goes when a row or the list goes away.

import { useEffect, useState } from 'react';

import type { TaskPhase } from '../agent/state';
import type { FileChange } from '../ipc/types';
import { invoke } from './answers';
import { runReview, shownSelection, type FocusTarget, type ReviewAction, type ReviewView } from './review';
import { useLive, type LiveSetter } from './useLive';

export interface ReviewOptions {
  projectRef: { readonly current: { changes: FileChange[] } | null };
  setChanges: (changes: FileChange[]) => void;
  refreshProject: () => Promise<void>;
  accepted: { readonly current: Set<string> };
  setAccepted: LiveSetter<Set<string>>;
  taskId: string;
  taskIdRef: { readonly current: string };
  setPhase: (phase: TaskPhase) => void;
  sendUsageEvent: (eventType: string, source: string) => void;
}

export interface FocusRequest {
  target: FocusTarget;
  // Counts the requests, so that the same target asked for twice is applied twice.
  seq: number;
}

export function useReview(options: ReviewOptions) {
  const [selected, setSelected, selectedRef] = useLive<FileChange | null>(null);
  const [error, setError] = useState('');
  const [focus, setFocus] = useState<FocusRequest>({ target: null, seq: 0 });
  const { projectRef, setChanges, accepted, setAccepted, taskIdRef, setPhase, sendUsageEvent } = options;

  // A refusal belongs to its task: the next task starts without it.
  useEffect(() => setError(''), [options.taskId]);

  const view = (): ReviewView => ({
    changes: projectRef.current?.changes ?? [],
    accepted: accepted.current,
    selected: selectedRef.current,
  });

  const run = async (action: ReviewAction) => {
    setError('');
    const outcome = await runReview(invoke, action, view);
    if (outcome === null) return;
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    if (outcome.refresh) await options.refreshProject();
    const { patch } = outcome;
    if (patch.accepted !== undefined) setAccepted(patch.accepted);
    if (patch.changes !== undefined) setChanges(patch.changes);
    if (patch.selected !== undefined) setSelected(patch.selected);
    if (outcome.completed) setPhase('COMPLETED');
    if (action.kind === 'undo') sendUsageEvent('zandrel_task_undone', `task=${action.taskId.slice(0, 24)}`);
    if (outcome.focus !== null) setFocus((f) => ({ target: outcome.focus, seq: f.seq + 1 }));
  };

  return {
    // The diff shown: the selected change while its task's list still has it.
    selected: (changes: FileChange[]) => shownSelection(selected, changes),
    error,
    focus,
    selectChange(change: FileChange) {
      setSelected(change);
      sendUsageEvent('zandrel_diff_reviewed', `path=${String(change?.path ?? '').slice(0, 68)}`);
    },
    acceptFile: (path: string) => run({ kind: 'accept', path }),
    rejectFile: (path: string) => run({ kind: 'reject', path }),
    acceptAll: () => run({ kind: 'acceptAll' }),
    rejectAll: () => run({ kind: 'rejectAll' }),
    undoTask: () => run({ kind: 'undo', taskId: taskIdRef.current }),
    // A newly entered project shows no diff and no refusal.
    reset() {
      setSelected(null);
      setError('');
    },
  };
}
