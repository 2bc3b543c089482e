// What the page keeps in the web view's local storage: preferences, panel flags and widths, and
// each project's conversation under "zandrel-thread:" and its root.

import type { ThreadMessage } from '../ipc/types';

export const KEYS = {
  model: 'zandrel-model',
  autonomy: 'zandrel-autonomy',
  explorerOpen: 'zandrel-explorer-open',
  changesOpen: 'zandrel-changes-open',
  explorerWidth: 'zandrel-explorer-width',
  changesWidth: 'zandrel-changes-width',
} as const;

export const THREAD_PREFIX = 'zandrel-thread:';
export const DEFAULT_EXPLORER_WIDTH = 260;
export const DEFAULT_CHANGES_WIDTH = 380;
// The widths a drag can give each panel; a stored width is held to them when read.
export const EXPLORER_LIMITS = [190, 440] as const;
export const CHANGES_LIMITS = [280, 600] as const;

export function clampWidth(width: number, [min, max]: readonly [number, number]): number {
  return Math.min(max, Math.max(min, width));
}

export interface StoreLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface Preferences {
  model: string;
  autonomy: string;
  explorerOpen: boolean;
  changesOpen: boolean;
  explorerWidth: number;
  changesWidth: number;
}

function read(store: StoreLike, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

// Writes are best effort: a full or refused store must not break the page.
function write(store: StoreLike, key: string, value: string): void {
  try {
    store.setItem(key, value);
  } catch {
    // The stored copy only serves the next start; the page goes on without it.
  }
}

function readWidth(value: string | null, fallback: number, limits: readonly [number, number]): number {
  if (value === null) return fallback;
  const width = Number(value);
  return Number.isFinite(width) && width !== 0 ? clampWidth(width, limits) : fallback;
}

export function loadPreferences(store: StoreLike): Preferences {
  return {
    model: read(store, KEYS.model) || 'auto',
    autonomy: read(store, KEYS.autonomy) || 'balanced',
    explorerOpen: read(store, KEYS.explorerOpen) !== '0',
    changesOpen: read(store, KEYS.changesOpen) !== '0',
    explorerWidth: readWidth(read(store, KEYS.explorerWidth), DEFAULT_EXPLORER_WIDTH, EXPLORER_LIMITS),
    changesWidth: readWidth(read(store, KEYS.changesWidth), DEFAULT_CHANGES_WIDTH, CHANGES_LIMITS),
  };
}

export function saveModel(store: StoreLike, model: string): void {
  write(store, KEYS.model, model);
}

export function saveAutonomy(store: StoreLike, autonomy: string): void {
  write(store, KEYS.autonomy, autonomy);
}

export function saveFlag(store: StoreLike, key: typeof KEYS.explorerOpen | typeof KEYS.changesOpen, shown: boolean): void {
  write(store, key, shown ? '1' : '0');
}

export function saveWidth(store: StoreLike, key: typeof KEYS.explorerWidth | typeof KEYS.changesWidth, width: number): void {
  write(store, key, String(width));
}

export interface StoredThread {
  messages: ThreadMessage[];
  result: string;
}

export function loadThread(store: StoreLike, root: string): StoredThread {
  const text = read(store, THREAD_PREFIX + root);
  if (!text) return { messages: [], result: '' };
  try {
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object') return { messages: [], result: '' };
    const { messages, result } = value as { messages?: unknown; result?: unknown };
    return {
      messages: Array.isArray(messages) ? (messages as ThreadMessage[]) : [],
      result: typeof result === 'string' ? result : '',
    };
  } catch {
    return { messages: [], result: '' };
  }
}

// Local storage holds at most this many UTF-16 units per page origin (5 MB in the web view, which
// counts at least one byte a unit; 10 MB of two-byte units in other browsers).
export const STORAGE_LIMIT_UNITS = 5 * 1024 * 1024;

// The units of the texts in `value` (strings and member names) up to the first count past `limit`:
// a lower bound of the length of its JSON text.
function textUnits(value: unknown, limit: number): number {
  let units = 0;
  const pending: unknown[] = [value];
  while (pending.length > 0 && units <= limit) {
    const next = pending.pop();
    if (typeof next === 'string') units += next.length;
    // One by one: spreading an array of hundreds of thousands of items overflows the stack.
    else if (Array.isArray(next)) for (const item of next) pending.push(item);
    else if (next !== null && typeof next === 'object') {
      for (const [key, member] of Object.entries(next)) {
        units += key.length;
        pending.push(member);
      }
    }
  }
  return units;
}

// A thread whose text alone is longer than storage holds is not written: the store would refuse
// it anyway, after megabytes had been turned into JSON text on the page's one thread. The copy
// stored before stays, and so do the other folders' threads.
export function saveThread(store: StoreLike, root: string, messages: ThreadMessage[], result: string, now: Date): void {
  if (result.length + textUnits(messages, STORAGE_LIMIT_UNITS - result.length) > STORAGE_LIMIT_UNITS) return;
  write(store, THREAD_PREFIX + root, JSON.stringify({ messages, result, updatedAt: now.toISOString() }));
}
