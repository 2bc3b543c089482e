// The workspace's top bar, agent column and composer. The side panels come from ../workspace.

import { useRef, type ReactNode, type RefObject } from 'react';

import { requestText, toolTitle, toolName } from '../agent/loop';
import {
  BUSY_PHASES,
  STATE_LABELS,
  type ActivityEntry,
  type PendingApproval,
  type PlanCard,
  type TaskPhase,
} from '../agent/state';
import type { ReadResult, ThreadMessage } from '../ipc/types';
import { ErrorRegion } from '../common/ErrorRegion';
import { baseName, text } from '../common/text';
import { Brand, Mark, UserButton, type SessionUser } from './common';
import { FilePreview } from './FilePreview';
import { AnswerText, StreamView } from '../agent/StreamView';
import type { StreamText } from '../agent/stream';
import { useFollow } from './follow';

export interface ChatModel {
  key: string;
  name: string;
  provider: string;
}

export function TopBar(props: {
  root: string;
  changeCount: number;
  phase: TaskPhase;
  user: SessionUser;
  explorerOpen: boolean;
  changesOpen: boolean;
  onToggleExplorer: () => void;
  onToggleChanges: () => void;
  onStop: () => void;
  onSignOut: () => void;
}) {
  const { root, changeCount, phase, user } = props;
  return (
    <header className="topbar">
      <Brand />
      <div className="project-title">
        <strong>{baseName(root)}</strong>
        <small>{root}</small>
      </div>
      <div className="top-actions">
        <button type="button" aria-pressed={props.explorerOpen} onClick={props.onToggleExplorer}>
          Project
        </button>
        <button type="button" className="changes-toggle" aria-pressed={props.changesOpen} onClick={props.onToggleChanges}>
          {`Changes ${changeCount}`}
        </button>
        <span className={`state state-${phase.toLowerCase()}`}>{STATE_LABELS[phase]}</span>
        {BUSY_PHASES.has(phase) && (
          <button type="button" className="stop" onClick={props.onStop}>
            Stop
          </button>
        )}
        <UserButton user={user} onSignOut={props.onSignOut} />
      </div>
    </header>
  );
}

function Eyebrow({ children }: { children: ReactNode }) {
  return <div className="eyebrow">{children}</div>;
}

export function approvalLine(args: Record<string, unknown>): string {
  if (args.reason) return String(args.reason);
  if (args.path) return String(args.path);
  return 'Local file change';
}

export function AgentColumn(props: {
  preview: ReadResult | null;
  thread: ThreadMessage[];
  activity: ActivityEntry[];
  stream: StreamText;
  streaming: boolean;
  plan: PlanCard | null;
  phase: TaskPhase;
  pending: PendingApproval | null;
  result: string;
  error: string;
  onAskAbout: (path: string) => void;
  onClosePreview: () => void;
  onDecide: (approved: boolean) => void;
  composer: ReactNode;
}) {
  const { preview, thread, activity, stream, streaming, plan, phase, pending, result, error } = props;
  const asked = thread.filter((m) => m !== null && typeof m === 'object' && m.role === 'user');
  const requests = asked.slice(-3);
  const area = useRef<HTMLDivElement | null>(null);
  const feed = useRef<HTMLDivElement | null>(null);
  useFollow(area, feed, {
    requests: asked.length,
    asking: pending,
    askingCard: pending?.kind === 'write' ? '.approval' : '.plan',
    preview,
    previewCard: '.file-preview',
  });
  return (
    <main className="agent">
      <div className="agent-scroll" ref={area} tabIndex={0} role="region" aria-label="Conversation">
        <div className="agent-feed" ref={feed}>
        <div className="agent-intro">
          <Mark />
          <Eyebrow>ZANDREL</Eyebrow>
          <h1>Ask Zandrel</h1>
          <p>Project-scoped tools · real activity · reversible changes</p>
        </div>
        {preview !== null && <FilePreview file={preview} onAsk={props.onAskAbout} onClose={props.onClosePreview} />}
        {requests.map((message, i) => (
          <div className="user-request" key={`${thread.length}:${i}`}>
            {requestText(message.content)}
          </div>
        ))}
        {activity.length > 0 && (
          <section className="activity">
            <h2>Activity</h2>
            {activity.map((row) => (
              <div className="activity-row" key={row.id}>
                <span className={`dot ${row.status}`} />
                <span className="activity-text">
                  <b>{row.title}</b>
                  <small>{row.detail}</small>
                </span>
                <small className="activity-status">{row.status === 'done' ? '✓' : row.status}</small>
              </div>
            ))}
          </section>
        )}
        {streaming && (
          <section className="result streaming">
            <Eyebrow>ZANDREL</Eyebrow>
            <StreamView stream={stream} />
          </section>
        )}
        {plan !== null && (
          <section className="plan">
            <Eyebrow>PLAN</Eyebrow>
            <h2>{plan.summary}</h2>
            <ol>
              {plan.steps.map((step, i) => (
                <li key={i}>{step}</li>
              ))}
            </ol>
            {phase === 'PLANNING' && (
              <div className="plan-actions">
                <button type="button" className="primary" onClick={() => props.onDecide(true)}>
                  Start
                </button>
                <button type="button" onClick={() => props.onDecide(false)}>
                  Cancel task
                </button>
              </div>
            )}
          </section>
        )}
        {pending !== null && pending.kind === 'write' && (
          <section className="approval">
            <Eyebrow>ZANDREL NEEDS APPROVAL</Eyebrow>
            <h2>{toolTitle(toolName(pending.call))}</h2>
            <p>{approvalLine(pending.args)}</p>
            <div className="plan-actions">
              <button type="button" className="primary" onClick={() => props.onDecide(true)}>
                Allow once
              </button>
              <button type="button" onClick={() => props.onDecide(false)}>
                Reject
              </button>
            </div>
          </section>
        )}
        {result !== '' && !streaming && (
          <section className="result">
            <Eyebrow>ZANDREL</Eyebrow>
            <AnswerText text={result} />
          </section>
        )}
        <ErrorRegion error={error} />
        </div>
      </div>
      {props.composer}
    </main>
  );
}

const AUTONOMY_OPTIONS = [
  ['safe', 'Safe · approve writes'],
  ['balanced', 'Balanced'],
  ['full', 'Full autonomy'],
] as const;

export function Composer(props: {
  prompt: string;
  models: ChatModel[];
  model: string;
  autonomy: string;
  busy: boolean;
  promptRef: RefObject<HTMLTextAreaElement | null>;
  onPrompt: (prompt: string) => void;
  onModel: (model: string) => void;
  onAutonomy: (autonomy: string) => void;
  onSend: () => void;
  onStop: () => void;
}) {
  const { prompt, models, model, autonomy, busy } = props;
  // Each select shows what is in force: a stored model the list no longer offers is still sent,
  // so it stays selectable under its key; an autonomy other than these three runs as "balanced".
  const offered = model === 'auto' || models.some((m) => m.key === model);
  const autonomyShown = AUTONOMY_OPTIONS.some(([value]) => value === autonomy) ? autonomy : 'balanced';
  return (
    <div className="composer">
      <textarea
        ref={props.promptRef}
        dir="auto"
        aria-label="Request to Zandrel"
        placeholder="Ask Zandrel to change your project…"
        value={prompt}
        onChange={(e) => props.onPrompt(e.target.value)}
      />
      <div className="composer-controls">
        <select value={model} onChange={(e) => props.onModel(e.target.value)} aria-label="Model">
          <option value="auto">Auto · Recommended</option>
          {models.map((m, i) => (
            <option key={`${i}:${m.key}`} value={m.key}>
              {m.name}
            </option>
          ))}
          {!offered && <option value={model}>{model}</option>}
        </select>
        <select value={autonomyShown} onChange={(e) => props.onAutonomy(e.target.value)} aria-label="Autonomy">
          {AUTONOMY_OPTIONS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        {busy ? (
          <button type="button" className="stop" onClick={props.onStop}>
            Stop
          </button>
        ) : (
          <button type="button" className="primary send" disabled={!/\S/.test(prompt)} onClick={props.onSend}>
            Ask Zandrel ↑
          </button>
        )}
      </div>
    </div>
  );
}

export { text };
