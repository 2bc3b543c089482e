// The explorer: index summary chips and the project tree (`FileTree`).

import { useState } from 'react';

import type { ProjectIndex, TreeNode } from '../ipc/types';
import { text } from '../common/text';
import { ResizeEdge, type ResizeHandlers } from './ResizeEdge';

// The four most frequent extension keys, largest count first, ties in the index's order.
export function topLanguages(languages: unknown): string {
  if (languages === null || typeof languages !== 'object') return 'project';
  const entries = Object.entries(languages as Record<string, unknown>).map(
    ([key, count]) => [key, typeof count === 'number' ? count : Number(count) || 0] as const,
  );
  const top = entries
    .map((entry, order) => ({ entry, order }))
    .sort((a, b) => b.entry[1] - a.entry[1] || a.order - b.order)
    .slice(0, 4)
    .map(({ entry }) => entry[0]);
  return top.length > 0 ? top.join(', ') : 'project';
}

export function FileTree(props: {
  nodes: TreeNode[];
  level: number;
  onOpenFile: (path: string) => void;
  onAsk: (path: string) => void;
}) {
  const { nodes, level, onOpenFile, onAsk } = props;
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  if (!Array.isArray(nodes)) return null;
  const flip = (path: string) =>
    setCollapsed((previous) => {
      const next = new Set(previous);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  return (
    <>
      {nodes.map((node, i) => {
        if (node === null || typeof node !== 'object') return null;
        const path = text(node.path);
        const isDirectory = node.type === 'directory';
        const expanded = isDirectory && !collapsed.has(path);
        return (
          <div key={`${i}:${path}`}>
            <div className="tree-row" style={{ paddingInlineStart: level * 12 }}>
              <button
                type="button"
                className={isDirectory ? 'directory' : 'file'}
                onClick={() => (isDirectory ? flip(path) : onOpenFile(path))}
              >
                <span className="marker">{isDirectory ? (expanded ? '⌄' : '›') : '·'}</span>
                {text(node.name)}
              </button>
              <button
                type="button"
                className="ask-file"
                title="Ask Zandrel"
                aria-label={`Ask Zandrel about ${path}`}
                onClick={() => onAsk(path)}
              >
                Z
              </button>
            </div>
            {expanded && Array.isArray(node.children) && (
              <FileTree nodes={node.children} level={level + 1} onOpenFile={onOpenFile} onAsk={onAsk} />
            )}
          </div>
        );
      })}
    </>
  );
}

export function Explorer(props: {
  tree: TreeNode[];
  index: ProjectIndex;
  onRefresh: () => void;
  onOpenFile: (path: string) => void;
  onAsk: (path: string) => void;
  resize: ResizeHandlers;
}) {
  const { tree, index, onRefresh, onOpenFile, onAsk } = props;
  return (
    <aside className="explorer panel" aria-label="Project">
      <div className="panel-scroll">
      <div className="panel-head">
        <span className="panel-title">Project</span>
        <button type="button" title="Refresh" aria-label="Refresh" onClick={onRefresh}>
          ↻
        </button>
      </div>
      <div className="index-summary">
        <span>{`${text(index?.fileCount)} files`}</span>
        <span>{topLanguages(index?.languages)}</span>
        {index?.instructionsDetected === true && (
          <b title="ZANDREL.md project instructions loaded">ZANDREL.md ✓</b>
        )}
      </div>
      <div className="tree">
        <FileTree nodes={tree} level={0} onOpenFile={onOpenFile} onAsk={onAsk} />
      </div>
      </div>
      <ResizeEdge side="right" label="Project panel width" {...props.resize} />
    </aside>
  );
}
