// The agent loop and the task view it draws on: the phase, the plan and the pending approval, the
// activity, the streamed text and the accepted set, with the composer's prompt, model choice and
// autonomy, and the chat models offered.

import { useEffect, useMemo, useRef, useState } from 'react';

import { createAgent, failureText, newRunFlags, type AgentEnv } from '../agent/loop';
import { StreamText } from '../agent/stream';
import type { ActivityEntry, PendingApproval, PlanCard, TaskPhase } from '../agent/state';
import type { FileChange, ProjectSnapshot } from '../ipc/types';
import { Channel } from '../ipc/invoke';
import type { ChatModel } from '../screens/Workspace';
import type { SessionUser } from '../screens/common';
import { saveAutonomy, saveModel, type Preferences, type StoreLike } from '../storage/storage';
import { invoke, isObject, randomId } from './answers';
import type { useThreads } from './useThreads';
import { useLive } from './useLive';

export interface LoopOptions {
  store: StoreLike;
  prefs: Preferences;
  user: SessionUser | null | undefined;
  projectRef: { readonly current: ProjectSnapshot | null };
  setChanges: (changes: FileChange[]) => void;
  threads: ReturnType<typeof useThreads>;
  setError: (text: string) => void;
}

export function useLoop({ store, prefs, user, projectRef, setChanges, threads, setError }: LoopOptions) {
  const [models, setModels] = useState<ChatModel[]>([]);
  const [model, setModel, modelRef] = useLive<string>(prefs.model);
  const [autonomy, setAutonomy, autonomyRef] = useLive<string>(prefs.autonomy);
  const [prompt, setPrompt, promptRef] = useLive<string>('');
  const composerRef = useRef<HTMLTextAreaElement | null>(null);

  const [phase, setPhase] = useLive<TaskPhase>('IDLE');
  const [taskId, setTaskId, taskIdRef] = useLive<string>('');
  const [plan, setPlan] = useLive<PlanCard | null>(null);
  const [pending, setPending, pendingRef] = useLive<PendingApproval | null>(null);
  const [activity, setActivity] = useLive<ActivityEntry[]>([]);
  // The streamed text lives outside the state; the state only says whether there is any.
  const stream = useMemo(() => new StreamText(), []);
  const [streaming, setStreaming, streamingRef] = useLive<boolean>(false);
  const [accepted, setAccepted, acceptedRef] = useLive<Set<string>>(() => new Set());

  const agent = useMemo(() => {
    const env: AgentEnv = {
      invoke,
      openChannel(onmessage) {
        const channel = new Channel<unknown>(onmessage);
        return { arg: channel, close: () => channel.close() };
      },
      now: () => Date.now(),
      uuid: randomId,
      flags: newRunFlags(),
      getProject: () => projectRef.current,
      getModelChoice: () => modelRef.current,
      getAutonomy: () => autonomyRef.current,
      getPrompt: () => promptRef.current,
      getThread: () => threads.threadRef.current,
      getPending: () => pendingRef.current,
      getTaskId: () => taskIdRef.current,
      setPhase,
      setTaskId,
      setPlan,
      setPending,
      setThread: threads.setThread,
      setActivity,
      clearStreamed() {
        stream.clear();
        if (streamingRef.current) setStreaming(false);
      },
      appendStreamed(piece) {
        stream.append(piece);
        if (!streamingRef.current && !stream.isEmpty()) setStreaming(true);
      },
      setResult: threads.setResult,
      setError,
      setAccepted,
      setChanges,
      setPrompt,
    };
    return createAgent(env);
    // The setters and refs are stable for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The models, each time the user becomes a signed-in user.
  useEffect(() => {
    if (!user) return;
    let live = true;
    invoke('models_list').then(
      (answer) => {
        if (!live) return;
        const list = isObject(answer) ? answer.models : undefined;
        if (!Array.isArray(list)) {
          setError('The models list could not be read.');
          return;
        }
        setModels(
          list
            .filter((m) => isObject(m) && m.modelType === 'chat')
            .map((m) => ({ key: String(m.key), name: String(m.name), provider: String(m.provider ?? '') })),
        );
      },
      (failure) => live && setError(failureText(failure)),
    );
    return () => {
      live = false;
    };
  }, [user, setError]);

  // A newly entered project starts with an empty task view.
  const resetView = () => {
    setAccepted(new Set());
    setPhase('IDLE');
    setPlan(null);
    setPending(null);
    setActivity(() => []);
  };

  return {
    agent,
    models,
    model,
    chooseModel(value: string) {
      setModel(value);
      saveModel(store, value);
    },
    autonomy,
    chooseAutonomy(value: string) {
      setAutonomy(value);
      saveAutonomy(store, value);
    },
    prompt,
    setPrompt,
    composerRef,
    // The prompt becomes a request about the path, and the composer takes the focus.
    prefillAsk(path: string) {
      setPrompt(`Review ${path} and make this change: `);
      composerRef.current?.focus();
    },
    phase,
    setPhase,
    taskId,
    taskIdRef,
    plan,
    pending,
    activity,
    stream,
    streaming,
    accepted,
    setAccepted,
    acceptedRef,
    resetView,
  };
}
