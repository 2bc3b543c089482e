// The page's single stateful root: holds all state, calls every command, draws every screen.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
} from 'react';

import { createAgent, failureText, newRunFlags, type AgentEnv } from '../agent/loop';
import { StreamText } from '../agent/stream';
import {
  BUSY_PHASES,
  type ActivityEntry,
  type FileChange,
  type PendingApproval,
  type PlanCard,
  type ProjectSnapshot,
  type ReadResult,
  type TaskPhase,
  type ThreadMessage,
} from '../agent/types';
import { Channel, invoke as bridgeInvoke } from '../ipc/invoke';
import { Home } from '../screens/Home';
import { SignIn, type SignInForm } from '../screens/SignIn';
import { Splash } from '../screens/Splash';
import { AgentColumn, Composer, TopBar, type ChatModel } from '../screens/Workspace';
import type { SessionUser } from '../screens/common';
import {
  CHANGES_LIMITS,
  EXPLORER_LIMITS,
  KEYS,
  clampWidth,
  loadPreferences,
  loadThread,
  saveAutonomy,
  saveFlag,
  saveModel,
  saveThread,
  saveWidth,
  type StoreLike,
} from '../storage/storage';
import { ChangesPanel } from '../workspace/Changes';
import { Explorer } from '../workspace/Explorer';

const invoke = (cmd: string, args?: Record<string, unknown>) => bridgeInvoke(cmd, args ?? {});

// A state value whose latest value is also readable at once, between awaits of the agent loop.
function useLive<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((next: T | ((previous: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (previous: T) => T)(ref.current) : next;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, set, ref] as const;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A snapshot as the page uses it: whatever is missing or of the wrong type reads as empty.
function normalizeSnapshot(value: unknown): ProjectSnapshot {
  if (!isObject(value)) throw new Error('The project answer could not be read.');
  const index = isObject(value.index) ? value.index : {};
  return {
    root: typeof value.root === 'string' ? value.root : String(value.root ?? ''),
    tree: Array.isArray(value.tree) ? (value.tree as ProjectSnapshot['tree']) : [],
    changes: Array.isArray(value.changes) ? (value.changes as FileChange[]) : [],
    index: {
      fileCount: typeof index.fileCount === 'number' ? index.fileCount : 0,
      languages: isObject(index.languages) ? (index.languages as Record<string, number>) : {},
      configs: Array.isArray(index.configs) ? index.configs.map((c) => String(c)) : [],
      instructionsDetected: index.instructionsDetected === true,
    },
  };
}

// A random version-4 UUID.
function randomId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function asChanges(value: unknown): FileChange[] {
  return Array.isArray(value) ? (value as FileChange[]) : [];
}

function asStrings(value: unknown): string[] {
  return Array.isArray(value) ? value.map((v) => String(v)) : [];
}

function storage(): StoreLike {
  try {
    return window.localStorage;
  } catch {
    const memory = new Map<string, string>();
    return { getItem: (k) => memory.get(k) ?? null, setItem: (k, v) => void memory.set(k, v) };
  }
}

export function AppRoot() {
  const store = useMemo(storage, []);
  const prefs = useMemo(() => loadPreferences(store), [store]);

  const [user, setUser] = useState<SessionUser | null | undefined>(undefined);
  const [project, setProject, projectRef] = useLive<ProjectSnapshot | null>(null);
  const [recent, setRecent] = useState<string[]>([]);
  const [models, setModels] = useState<ChatModel[]>([]);
  const [model, setModel, modelRef] = useLive<string>(prefs.model);
  const [autonomy, setAutonomy, autonomyRef] = useLive<string>(prefs.autonomy);
  const [prompt, setPrompt, promptRef] = useLive<string>('');
  const [form, setForm] = useState<SignInForm>({ email: '', password: '', remember: true });
  const [formError, setFormError] = useState('');

  const [phase, setPhase] = useLive<TaskPhase>('IDLE');
  const [taskId, setTaskId, taskIdRef] = useLive<string>('');
  const [plan, setPlan] = useLive<PlanCard | null>(null);
  const [pending, setPending, pendingRef] = useLive<PendingApproval | null>(null);
  const [thread, setThread, threadRef] = useLive<ThreadMessage[]>([]);
  const [activity, setActivity] = useLive<ActivityEntry[]>([]);
  // The streamed text lives outside the state; the state only says whether there is any.
  const stream = useMemo(() => new StreamText(), []);
  const [streaming, setStreaming, streamingRef] = useLive<boolean>(false);
  const [result, setResult] = useLive<string>('');
  const [error, setError] = useLive<string>('');
  const [accepted, setAccepted] = useLive<Set<string>>(() => new Set());

  const [preview, setPreview] = useState<ReadResult | null>(null);
  const [selected, setSelected] = useState<FileChange | null>(null);
  const [explorerOpen, setExplorerOpen] = useState(prefs.explorerOpen);
  const [changesOpen, setChangesOpen] = useState(prefs.changesOpen);
  const [explorerWidth, setExplorerWidth] = useState(prefs.explorerWidth);
  const [changesWidth, setChangesWidth] = useState(prefs.changesWidth);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);
  const workspaceRef = useRef<HTMLDivElement | null>(null);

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
      getThread: () => threadRef.current,
      getPending: () => pendingRef.current,
      getTaskId: () => taskIdRef.current,
      setPhase,
      setTaskId,
      setPlan,
      setPending,
      setThread,
      setActivity,
      clearStreamed() {
        stream.clear();
        if (streamingRef.current) setStreaming(false);
      },
      appendStreamed(piece) {
        stream.append(piece);
        if (!streamingRef.current && !stream.isEmpty()) setStreaming(true);
      },
      setResult,
      setError,
      setAccepted,
      setChanges: (changes) => setProject((p) => (p ? { ...p, changes } : p)),
      setPrompt,
    };
    return createAgent(env);
    // The setters and refs are stable for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Start-up: the session first, then the recent projects.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      let restored: SessionUser | null = null;
      try {
        const answer = await invoke('auth_restore');
        restored = isObject(answer) ? (answer as SessionUser) : null;
      } catch {
        restored = null;
      }
      setUser(restored);
      try {
        setRecent(asStrings(await invoke('project_recent')));
      } catch {
        setRecent([]);
      }
    })();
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

  // Panel flags and widths are written whenever they change, and once at start.
  useEffect(() => saveFlag(store, KEYS.explorerOpen, explorerOpen), [store, explorerOpen]);
  useEffect(() => saveFlag(store, KEYS.changesOpen, changesOpen), [store, changesOpen]);
  useEffect(() => saveWidth(store, KEYS.explorerWidth, explorerWidth), [store, explorerWidth]);
  useEffect(() => saveWidth(store, KEYS.changesWidth, changesWidth), [store, changesWidth]);

  // The open project's conversation, saved after each change of the thread, result or project.
  useEffect(() => {
    if (project) saveThread(store, project.root, thread, result, new Date());
  }, [store, project, thread, result]);

  const submitSignIn = async () => {
    setFormError('');
    try {
      const answer = await invoke('auth_login', { email: form.email, password: form.password, remember: form.remember });
      if (isObject(answer)) {
        // The password has served its purpose; the page keeps no copy of it.
        setForm((f) => ({ ...f, password: '' }));
        setUser(answer as SessionUser);
      }
    } catch (failure) {
      setFormError(failureText(failure));
    }
  };

  const signOut = async () => {
    try {
      await invoke('auth_logout');
      // Whoever sits at the machine next must type the password again.
      setForm((f) => ({ ...f, password: '' }));
      setUser(null);
    } catch {
      // The user stays signed in.
    }
  };

  const enterProject = async (answer: unknown) => {
    const snapshot = normalizeSnapshot(answer);
    const stored = loadThread(store, snapshot.root);
    setProject(snapshot);
    setThread(stored.messages);
    setResult(stored.result);
    setPreview(null);
    setSelected(null);
    setAccepted(new Set());
    setPhase('IDLE');
    setPlan(null);
    setPending(null);
    setActivity(() => []);
    setError('');
    try {
      setRecent(asStrings(await invoke('project_recent')));
    } catch {
      setRecent([]);
    }
    agent.sendUsageEvent(
      'zandrel_project_opened',
      `files=${snapshot.index.fileCount};instructions=${snapshot.index.instructionsDetected ? 1 : 0}`,
    );
  };

  const openProject = async (path?: string) => {
    try {
      const answer = path === undefined ? await invoke('project_open') : await invoke('project_open_recent', { path });
      if (answer !== null) await enterProject(answer);
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const openPreview = async (path: string) => {
    try {
      const answer = await invoke('project_read', { path });
      if (!isObject(answer)) throw new Error('The file answer could not be read.');
      setPreview(answer as unknown as ReadResult);
      agent.sendUsageEvent('zandrel_file_read', `path=${path.slice(0, 68)}`);
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const prefillAsk = (path: string) => {
    setPrompt(`Review ${path} and make this change: `);
    composerRef.current?.focus();
  };

  const selectChange = (change: FileChange) => {
    setSelected(change);
    agent.sendUsageEvent('zandrel_diff_reviewed', `path=${String(change?.path ?? '').slice(0, 68)}`);
  };

  const acceptFile = async (path: string) => {
    try {
      await invoke('task_accept_file', { path });
    } catch {
      return;
    }
    setAccepted((set) => new Set(set).add(path));
  };

  const rejectFile = async (path: string) => {
    let answer: unknown;
    try {
      answer = await invoke('task_reject_file', { path });
    } catch {
      return;
    }
    setAccepted((set) => {
      const next = new Set(set);
      next.delete(path);
      return next;
    });
    setProject((p) => (p ? { ...p, changes: asChanges(answer) } : p));
    setSelected((s) => (s !== null && String(s.path) === path ? null : s));
  };

  const acceptAll = async () => {
    try {
      await invoke('task_accept_all');
    } catch {
      return;
    }
    const paths = (projectRef.current?.changes ?? []).map((c) => String(c?.path));
    setAccepted((set) => new Set([...set, ...paths]));
    setPhase('COMPLETED');
  };

  const rejectAll = async () => {
    try {
      await invoke('task_reject_all');
    } catch {
      return;
    }
    setProject((p) => (p ? { ...p, changes: [] } : p));
    setSelected(null);
    setAccepted(new Set());
    setPhase('COMPLETED');
  };

  const refreshProject = async () => {
    try {
      const snapshot = normalizeSnapshot(await invoke('project_refresh'));
      const changes = asChanges(await invoke('task_changes'));
      setProject({ ...snapshot, changes });
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const undoTask = async () => {
    const id = taskIdRef.current;
    if (id === '') return;
    try {
      await invoke('task_undo_checkpoint', { checkpointId: id });
    } catch {
      return;
    }
    await refreshProject();
    setPhase('COMPLETED');
    setSelected(null);
    agent.sendUsageEvent('zandrel_task_undone', `task=${id.slice(0, 24)}`);
  };

  const startResize = (panel: 'explorer' | 'changes', event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a comfort; the window listeners below do the work.
    }
    const startX = event.clientX;
    const startWidth = panel === 'explorer' ? explorerWidth : changesWidth;
    const move = (e: PointerEvent) => {
      const moved = e.clientX - startX;
      if (panel === 'explorer') setExplorerWidth(clampWidth(startWidth + moved, EXPLORER_LIMITS));
      else setChangesWidth(clampWidth(startWidth - moved, CHANGES_LIMITS));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  };

  // The room the composer takes at the bottom of the agent column, as `--composer-space`: a changes
  // panel floating over the column on a narrow window ends above it, so Send and Stop stay usable.
  const inWorkspace = user !== undefined && user !== null && project !== null;
  useLayoutEffect(() => {
    const workspace = workspaceRef.current;
    const composer = workspace?.querySelector('.composer');
    const column = workspace?.querySelector('.agent');
    if (!inWorkspace || !workspace || !composer || !column) return;
    const measure = () => {
      const space = column.getBoundingClientRect().bottom - composer.getBoundingClientRect().top;
      workspace.style.setProperty('--composer-space', `${Math.max(0, Math.ceil(space))}px`);
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(composer);
    observer?.observe(column);
    window.addEventListener('resize', measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [inWorkspace]);

  if (user === undefined) return <Splash />;
  if (user === null) {
    return <SignIn form={form} error={formError} onChange={setForm} onSubmit={() => void submitSignIn()} />;
  }
  if (project === null) {
    return (
      <Home
        user={user}
        recent={recent}
        error={error}
        onOpen={(path) => void openProject(path)}
        onSignOut={() => void signOut()}
      />
    );
  }

  const busy = BUSY_PHASES.has(phase);
  const classes = ['workspace'];
  if (!explorerOpen) classes.push('no-explorer');
  if (!changesOpen) classes.push('no-changes');
  const style = {
    '--explorer-width': `${explorerWidth}px`,
    '--changes-width': `${changesWidth}px`,
  } as CSSProperties;
  const cancel = () => void agent.cancelTask();

  return (
    <div className={classes.join(' ')} style={style} ref={workspaceRef}>
      <TopBar
        root={project.root}
        changeCount={project.changes.length}
        phase={phase}
        user={user}
        explorerOpen={explorerOpen}
        changesOpen={changesOpen}
        onToggleExplorer={() => setExplorerOpen((v) => !v)}
        onToggleChanges={() => setChangesOpen((v) => !v)}
        onStop={cancel}
        onSignOut={() => void signOut()}
      />
      {explorerOpen && (
        <Explorer
          tree={project.tree}
          index={project.index}
          onRefresh={() => void refreshProject()}
          onOpenFile={(path) => void openPreview(path)}
          onAsk={prefillAsk}
          resize={{
            width: explorerWidth,
            limits: EXPLORER_LIMITS,
            onPointerDown: (e) => startResize('explorer', e),
            onWidth: setExplorerWidth,
          }}
        />
      )}
      <AgentColumn
        preview={preview}
        thread={thread}
        activity={activity}
        stream={stream}
        streaming={streaming}
        plan={plan}
        phase={phase}
        pending={pending}
        result={result}
        error={error}
        onAskAbout={prefillAsk}
        onClosePreview={() => setPreview(null)}
        onDecide={(approved) => void agent.decideApproval(approved)}
        composer={
          <Composer
            prompt={prompt}
            models={models}
            model={model}
            autonomy={autonomy}
            busy={busy}
            promptRef={composerRef}
            onPrompt={setPrompt}
            onModel={(value) => {
              setModel(value);
              saveModel(store, value);
            }}
            onAutonomy={(value) => {
              setAutonomy(value);
              saveAutonomy(store, value);
            }}
            onSend={() => void agent.askAgent()}
            onStop={cancel}
          />
        }
      />
      {changesOpen && (
        <ChangesPanel
          changes={project.changes}
          accepted={accepted}
          selected={selected}
          onSelect={selectChange}
          onAccept={(path) => void acceptFile(path)}
          onReject={(path) => void rejectFile(path)}
          onAcceptAll={() => void acceptAll()}
          onRejectAll={() => void rejectAll()}
          onUndo={() => void undoTask()}
          resize={{
            width: changesWidth,
            limits: CHANGES_LIMITS,
            onPointerDown: (e) => startResize('changes', e),
            onWidth: setChangesWidth,
          }}
          onClose={() => setChangesOpen(false)}
        />
      )}
    </div>
  );
}
