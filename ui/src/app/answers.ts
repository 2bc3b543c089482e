// The bridge to the native side as the page's hooks call it, and the shaping of its answers:
// whatever is missing or of the wrong type reads as empty.

import type { FileChange, ProjectSnapshot } from '../ipc/types';
import { invoke as bridgeInvoke } from '../ipc/invoke';
import type { StoreLike } from '../storage/storage';

export const invoke = (cmd: string, args?: Record<string, unknown>) => bridgeInvoke(cmd, args ?? {});

export function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function asChanges(value: unknown): FileChange[] {
  return Array.isArray(value) ? (value as FileChange[]) : [];
}

export function asStrings(value: unknown): string[] {
  return Array.isArray(value) ? value.map((v) => String(v)) : [];
}

// A snapshot as the page uses it.
export function normalizeSnapshot(value: unknown): ProjectSnapshot {
  if (!isObject(value)) throw new Error('The project answer could not be read.');
  const index = isObject(value.index) ? value.index : {};
  return {
    root: typeof value.root === 'string' ? value.root : String(value.root ?? ''),
    tree: Array.isArray(value.tree) ? (value.tree as ProjectSnapshot['tree']) : [],
    changes: asChanges(value.changes),
    index: {
      fileCount: typeof index.fileCount === 'number' ? index.fileCount : 0,
      languages: isObject(index.languages) ? (index.languages as Record<string, number>) : {},
      configs: Array.isArray(index.configs) ? index.configs.map((c) => String(c)) : [],
      instructionsDetected: index.instructionsDetected === true,
    },
  };
}

// A random version-4 UUID.
export function randomId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The web view's local storage, or a memory of its own where the page may not use it.
export function storage(): StoreLike {
  try {
    return window.localStorage;
  } catch {
    const memory = new Map<string, string>();
    return { getItem: (k) => memory.get(k) ?? null, setItem: (k, v) => void memory.set(k, v) };
  }
}
