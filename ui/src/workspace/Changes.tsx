// The changes panel: totals, review actions, one row per changed file and the selected diff.

import { memo, useLayoutEffect, useRef } from 'react';

import type { FileChange } from '../ipc/types';
import type { FocusTarget } from '../app/review';
import { ErrorRegion } from '../common/ErrorRegion';
import { text } from '../common/text';
import { ResizeEdge, type ResizeHandlers } from './ResizeEdge';

export function diffLineClass(line: string): string | undefined {
  if (line.startsWith('+') && !line.startsWith('+++')) return 'added';
  if (line.startsWith('-') && !line.startsWith('---')) return 'removed';
  if (line.startsWith('@@')) return 'hunk';
  return undefined;
}

// Lines are drawn in groups, each skipped by layout while it is out of view.
const GROUP_LINES = 200;

export const DiffView = memo(function DiffView({ diff }: { diff: string }) {
  const lines = text(diff).split('\n');
  const groups: string[][] = [];
  for (let i = 0; i < lines.length; i += GROUP_LINES) groups.push(lines.slice(i, i + GROUP_LINES));
  return (
    <pre className="diff">
      {groups.map((group, g) => (
        <div className="diff-lines" key={g}>
          {group.map((line, i) => (
            <span key={i} className={diffLineClass(line)}>
              {line === '' ? ' ' : line}
            </span>
          ))}
        </div>
      ))}
    </pre>
  );
});

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function ChangesPanel(props: {
  changes: FileChange[];
  accepted: Set<string>;
  selected: FileChange | null;
  onSelect: (change: FileChange) => void;
  onAccept: (path: string) => void;
  onReject: (path: string) => void;
  onAcceptAll: () => void;
  onRejectAll: () => void;
  onUndo: () => void;
  resize: ResizeHandlers;
  onClose: () => void;
  // The last refusal of a review action.
  error: string;
  // Where the keyboard goes once a row or the whole list went away.
  focus: { target: FocusTarget; seq: number };
}) {
  const { changes, accepted, selected, onSelect, onAccept, onReject, onAcceptAll, onRejectAll, onUndo } = props;
  const list = useRef<HTMLDivElement | null>(null);
  const { target, seq } = props.focus;
  useLayoutEffect(() => {
    const box = list.current;
    const active = document.activeElement;
    // Only a focus that was lost with its element is put back; one the user moved stays.
    if (!box || target === null || (active !== null && active !== document.body && active.isConnected)) return;
    const rows = box.querySelectorAll<HTMLElement>('.change-row');
    const row = target === 'list' ? undefined : rows[Math.min(target.row, rows.length - 1)];
    (row?.querySelector<HTMLElement>('button.reject') ?? box).focus();
    // Once per request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seq]);
  const additions = changes.reduce((sum, change) => sum + count(change?.additions), 0);
  const deletions = changes.reduce((sum, change) => sum + count(change?.deletions), 0);
  return (
    <aside className="changes panel" aria-label="Changes">
      <ResizeEdge side="left" label="Changes panel width" {...props.resize} />
      <div className="panel-scroll">
      <div className="panel-head">
        <span className="panel-title">Changes</span>
        <span className="totals">
          <b>{`+${additions}`}</b> <em>{`-${deletions}`}</em>
        </span>
        <button type="button" className="panel-close" aria-label="Hide changes" title="Hide changes" onClick={props.onClose}>
          ×
        </button>
      </div>
      {changes.length > 0 && (
        <div className="review-bar">
          <div className="review-actions">
            <button type="button" className="primary" onClick={onAcceptAll}>
              Accept all
            </button>
            <button type="button" onClick={onRejectAll}>
              Reject all
            </button>
            <button type="button" onClick={onUndo}>
              Undo task
            </button>
          </div>
          <ErrorRegion error={props.error} />
        </div>
      )}
      <div className="change-list" ref={list} role="group" aria-label="Changed files" tabIndex={-1}>
      {changes.length === 0 ? (
        <div className="empty">No changes from this Zandrel task.</div>
      ) : (
        changes.map((change, i) => {
          const path = text(change?.path);
          const isAccepted = accepted.has(path);
          const classes = ['change-row'];
          const active = selected !== null && text(selected.path) === path;
          if (active) classes.push('active');
          if (isAccepted) classes.push('accepted');
          return (
            <div key={`${i}:${path}`} className={classes.join(' ')} onClick={() => onSelect(change)}>
              <span className="file-status">{text(change?.status)}</span>
              <button
                type="button"
                className="change-path"
                aria-current={active ? 'true' : undefined}
                onClick={(event) => {
                  event.stopPropagation();
                  onSelect(change);
                }}
              >
                {path}
                <small>{` +${count(change?.additions)} -${count(change?.deletions)}`}</small>
              </button>
              <span className="change-buttons">
                <button
                  type="button"
                  onClick={(event) => {
                    event.stopPropagation();
                    onAccept(path);
                  }}
                >
                  {isAccepted ? 'Accepted' : 'Accept'}
                </button>
                <button
                  type="button"
                  className="reject"
                  onClick={(event) => {
                    event.stopPropagation();
                    onReject(path);
                  }}
                >
                  Reject
                </button>
              </span>
            </div>
          );
        })
      )}
      </div>
      {selected !== null && <DiffView diff={text(selected.diff)} />}
      </div>
    </aside>
  );
}
