// The workspace's layout: which side panels are shown, their widths (saved whenever they change,
// and once at start), dragging a panel's edge, and the room the composer takes.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';

import {
  CHANGES_LIMITS,
  EXPLORER_LIMITS,
  KEYS,
  clampWidth,
  saveFlag,
  saveWidth,
  type Preferences,
  type StoreLike,
} from '../storage/storage';
import { drawnWidth, type ResizeHandlers } from '../workspace/ResizeEdge';

type Panel = 'explorer' | 'changes';

export function useLayout(store: StoreLike, prefs: Preferences, inWorkspace: boolean) {
  const [explorerOpen, setExplorerOpen] = useState(prefs.explorerOpen);
  const [changesOpen, setChangesOpen] = useState(prefs.changesOpen);
  const [explorerWidth, setExplorerWidth] = useState(prefs.explorerWidth);
  const [changesWidth, setChangesWidth] = useState(prefs.changesWidth);
  const workspaceRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => saveFlag(store, KEYS.explorerOpen, explorerOpen), [store, explorerOpen]);
  useEffect(() => saveFlag(store, KEYS.changesOpen, changesOpen), [store, changesOpen]);
  useEffect(() => saveWidth(store, KEYS.explorerWidth, explorerWidth), [store, explorerWidth]);
  useEffect(() => saveWidth(store, KEYS.changesWidth, changesWidth), [store, changesWidth]);

  // A drag starts from the width drawn, which a narrow window may hold below the stored one.
  const startResize = (panel: Panel, event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const edge = event.currentTarget;
    try {
      edge.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a comfort; the window listeners below do the work.
    }
    const startX = event.clientX;
    const startWidth = drawnWidth(edge, panel === 'explorer' ? explorerWidth : changesWidth);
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

  const classes = ['workspace'];
  if (!explorerOpen) classes.push('no-explorer');
  if (!changesOpen) classes.push('no-changes');
  const style = {
    '--explorer-width': `${explorerWidth}px`,
    '--changes-width': `${changesWidth}px`,
  } as CSSProperties;

  const edge = (panel: Panel): ResizeHandlers => ({
    width: panel === 'explorer' ? explorerWidth : changesWidth,
    limits: panel === 'explorer' ? EXPLORER_LIMITS : CHANGES_LIMITS,
    onPointerDown: (e) => startResize(panel, e),
    onWidth: panel === 'explorer' ? setExplorerWidth : setChangesWidth,
  });

  return {
    workspaceRef,
    className: classes.join(' '),
    style,
    explorerOpen,
    changesOpen,
    toggleExplorer: () => setExplorerOpen((v) => !v),
    toggleChanges: () => setChangesOpen((v) => !v),
    closeChanges: () => setChangesOpen(false),
    explorerEdge: edge('explorer'),
    changesEdge: edge('changes'),
  };
}
