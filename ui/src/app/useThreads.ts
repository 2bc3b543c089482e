// The open project's conversation: the thread and the result text, read back when a project is
// entered and saved after each change of either or of the project.

import { useEffect } from 'react';

import type { ProjectSnapshot, ThreadMessage } from '../ipc/types';
import { loadThread, saveThread, type StoreLike } from '../storage/storage';
import { useLive } from './useLive';

export function useThreads(store: StoreLike, project: ProjectSnapshot | null) {
  const [thread, setThread, threadRef] = useLive<ThreadMessage[]>([]);
  const [result, setResult] = useLive<string>('');

  useEffect(() => {
    if (project) saveThread(store, project.root, thread, result, new Date());
  }, [store, project, thread, result]);

  // The stored conversation of a folder, read before anything is saved under its key.
  const restore = (root: string) => {
    const stored = loadThread(store, root);
    setThread(stored.messages);
    setResult(stored.result);
  };

  return { thread, setThread, threadRef, result, setResult, restore };
}
