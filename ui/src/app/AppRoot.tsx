// The page's single stateful root: it puts together the hooks of each concern (sign-in, project,
// conversation, agent loop, review, layout) and draws the screen the state calls for.

import { useMemo } from 'react';

import { BUSY_PHASES } from '../agent/state';
import { Home } from '../screens/Home';
import { SignIn } from '../screens/SignIn';
import { Splash } from '../screens/Splash';
import { AgentColumn, Composer, TopBar } from '../screens/Workspace';
import { loadPreferences } from '../storage/storage';
import { ChangesPanel } from '../workspace/Changes';
import { Explorer } from '../workspace/Explorer';
import { storage } from './answers';
import { useLayout } from './useLayout';
import { useLive } from './useLive';
import { useLoop } from './useLoop';
import { useProject } from './useProject';
import { useReview } from './useReview';
import { useSignIn } from './useSignIn';
import { useThreads } from './useThreads';

export function AppRoot() {
  const store = useMemo(storage, []);
  const prefs = useMemo(() => loadPreferences(store), [store]);
  // The error text of the agent column, set by the loop, the project and the models fetch.
  const [error, setError] = useLive<string>('');

  // The hooks below meet through these calls, made only after the page is drawn.
  const project = useProject({
    setError,
    onEnter(snapshot) {
      threads.restore(snapshot.root);
      loop.resetView();
      review.reset();
    },
    sendUsageEvent: (eventType, source) => loop.agent.sendUsageEvent(eventType, source),
  });
  const signIn = useSignIn(project.loadRecent);
  const threads = useThreads(store, project.project);
  const loop = useLoop({
    store,
    prefs,
    user: signIn.user,
    projectRef: project.projectRef,
    setChanges: project.setChanges,
    threads,
    setError,
  });
  const review = useReview({
    projectRef: project.projectRef,
    setChanges: project.setChanges,
    refreshProject: project.refreshProject,
    accepted: loop.acceptedRef,
    setAccepted: loop.setAccepted,
    taskId: loop.taskId,
    taskIdRef: loop.taskIdRef,
    setPhase: loop.setPhase,
    sendUsageEvent: loop.agent.sendUsageEvent,
  });
  const { user } = signIn;
  const layout = useLayout(store, prefs, user !== undefined && user !== null && project.project !== null);

  if (user === undefined) return <Splash />;
  if (user === null) {
    return <SignIn form={signIn.form} error={signIn.formError} onChange={signIn.setForm} onSubmit={() => void signIn.submitSignIn()} />;
  }
  const open = project.project;
  if (open === null) {
    return (
      <Home
        user={user}
        recent={project.recent}
        error={error}
        onOpen={(path) => void project.openProject(path)}
        onSignOut={() => void signIn.signOut()}
      />
    );
  }

  const { agent, phase } = loop;
  const cancel = () => void agent.cancelTask();

  return (
    <div className={layout.className} style={layout.style} ref={layout.workspaceRef}>
      <TopBar
        root={open.root}
        changeCount={open.changes.length}
        phase={phase}
        user={user}
        explorerOpen={layout.explorerOpen}
        changesOpen={layout.changesOpen}
        onToggleExplorer={layout.toggleExplorer}
        onToggleChanges={layout.toggleChanges}
        onStop={cancel}
        onSignOut={() => void signIn.signOut()}
      />
      {layout.explorerOpen && (
        <Explorer
          tree={open.tree}
          index={open.index}
          onRefresh={() => void project.refreshProject()}
          onOpenFile={(path) => void project.openPreview(path)}
          onAsk={loop.prefillAsk}
          resize={layout.explorerEdge}
        />
      )}
      <AgentColumn
        preview={project.preview}
        thread={threads.thread}
        activity={loop.activity}
        stream={loop.stream}
        streaming={loop.streaming}
        plan={loop.plan}
        phase={phase}
        pending={loop.pending}
        result={threads.result}
        error={error}
        onAskAbout={loop.prefillAsk}
        onClosePreview={project.closePreview}
        onDecide={(approved) => void agent.decideApproval(approved)}
        composer={
          <Composer
            prompt={loop.prompt}
            models={loop.models}
            model={loop.model}
            autonomy={loop.autonomy}
            busy={BUSY_PHASES.has(phase)}
            promptRef={loop.composerRef}
            onPrompt={loop.setPrompt}
            onModel={loop.chooseModel}
            onAutonomy={loop.chooseAutonomy}
            onSend={() => void agent.askAgent()}
            onStop={cancel}
          />
        }
      />
      {layout.changesOpen && (
        <ChangesPanel
          changes={open.changes}
          accepted={loop.accepted}
          selected={review.selected(open.changes)}
          onSelect={review.selectChange}
          onAccept={(path) => void review.acceptFile(path)}
          onReject={(path) => void review.rejectFile(path)}
          onAcceptAll={() => void review.acceptAll()}
          onRejectAll={() => void review.rejectAll()}
          onUndo={() => void review.undoTask()}
          resize={layout.changesEdge}
          onClose={layout.closeChanges}
          error={review.error}
          focus={review.focus}
        />
      )}
    </div>
  );
}
