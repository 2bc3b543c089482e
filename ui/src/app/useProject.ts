// The open project: opening it (from the picker or a recent row), the recent projects, the file
// preview and reading the project again.

import { useCallback, useState } from 'react';

import { failureText } from '../agent/loop';
import type { FileChange, ProjectSnapshot, ReadResult } from '../ipc/types';
import { asChanges, asStrings, invoke, isObject, normalizeSnapshot } from './answers';
import { useLive } from './useLive';

export interface ProjectOptions {
  // Where a failure's text goes (the error text of the agent column).
  setError: (text: string) => void;
  // Brings the rest of the page to a newly entered project, at once with the project itself.
  onEnter: (snapshot: ProjectSnapshot) => void;
  sendUsageEvent: (eventType: string, source: string) => void;
}

export function useProject(options: ProjectOptions) {
  const [project, setProject, projectRef] = useLive<ProjectSnapshot | null>(null);
  const [recent, setRecent] = useState<string[]>([]);
  const [preview, setPreview] = useState<ReadResult | null>(null);
  const { setError, onEnter, sendUsageEvent } = options;

  const setChanges = useCallback(
    (changes: FileChange[]) => setProject((p) => (p ? { ...p, changes } : p)),
    [setProject],
  );

  const loadRecent = async () => {
    try {
      setRecent(asStrings(await invoke('project_recent')));
    } catch {
      setRecent([]);
    }
  };

  const enterProject = async (answer: unknown) => {
    const snapshot = normalizeSnapshot(answer);
    onEnter(snapshot);
    setProject(snapshot);
    setPreview(null);
    setError('');
    await loadRecent();
    sendUsageEvent(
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
      sendUsageEvent('zandrel_file_read', `path=${path.slice(0, 68)}`);
    } catch (failure) {
      setError(failureText(failure));
    }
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

  return {
    project,
    projectRef,
    setChanges,
    recent,
    loadRecent,
    preview,
    closePreview: () => setPreview(null),
    openProject,
    openPreview,
    refreshProject,
  };
}
