import { describe, expect, it } from 'vitest';

import type { ThreadMessage } from '../ipc/types';
import { loadPreferences, loadThread, saveThread, saveWidth, KEYS, STORAGE_LIMIT_UNITS, type StoreLike } from './storage';

function memory(initial: Record<string, string> = {}): StoreLike & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

describe('preferences', () => {
  it('reads defaults from an empty store', () => {
    expect(loadPreferences(memory())).toEqual({
      model: 'auto',
      autonomy: 'balanced',
      explorerOpen: true,
      changesOpen: true,
      explorerWidth: 260,
      changesWidth: 380,
    });
  });

  it.each([
    ['abc', 260],
    ['0', 260],
    ['', 260],
    ['-40', 190],
    ['100', 190],
    ['5000', 440],
    ['Infinity', 260],
    ['300.5', 300.5],
  ])('explorer width %j reads as %d', (stored, width) => {
    expect(loadPreferences(memory({ [KEYS.explorerWidth]: stored })).explorerWidth).toBe(width);
  });

  it.each([
    ['-1', 280],
    ['200', 280],
    ['5000', 600],
    ['410', 410],
    ['abc', 380],
  ])('changes width %j reads as %d', (stored, width) => {
    expect(loadPreferences(memory({ [KEYS.changesWidth]: stored })).changesWidth).toBe(width);
  });

  it('keeps stored values, hides only on "0", uses an unknown autonomy unchanged', () => {
    const prefs = loadPreferences(
      memory({
        [KEYS.model]: 'claude-x',
        [KEYS.autonomy]: 'reckless',
        [KEYS.explorerOpen]: '0',
        [KEYS.changesOpen]: 'false',
        [KEYS.changesWidth]: '410',
      }),
    );
    expect(prefs).toMatchObject({ model: 'claude-x', autonomy: 'reckless', explorerOpen: false, changesOpen: true, changesWidth: 410 });
  });

  it('writes widths as decimal text and survives a store that refuses writes', () => {
    const store = memory();
    saveWidth(store, KEYS.changesWidth, 380);
    expect(store.data.get(KEYS.changesWidth)).toBe('380');
    const full: StoreLike = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    expect(() => saveThread(full, 'r', [], '', new Date())).not.toThrow();
  });
});

describe('stored threads', () => {
  it('saves per root as compact JSON with keys in order and restores it', () => {
    const store = memory();
    const messages = [{ role: 'user', content: 'hi <b>' }];
    saveThread(store, '\\\\?\\C:\\a', messages, 'done', new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    expect(store.data.get('zandrel-thread:\\\\?\\C:\\a')).toBe(
      '{"messages":[{"role":"user","content":"hi <b>"}],"result":"done","updatedAt":"2026-01-02T03:04:05.006Z"}',
    );
    expect(loadThread(store, '\\\\?\\C:\\a')).toEqual({ messages, result: 'done' });
    expect(loadThread(store, '\\\\?\\C:\\b')).toEqual({ messages: [], result: '' });
  });

  // A thread too long for storage is not written: the copy stored before stays. One that fits,
  // even just, is written.
  const long = 'x'.repeat(STORAGE_LIMIT_UNITS + 1);
  const half = 'y'.repeat(STORAGE_LIMIT_UNITS / 2);
  it.each([
    { name: 'a long result', messages: [], result: long, written: false },
    { name: 'a long message', messages: [{ role: 'assistant', content: long }], result: 'ok', written: false },
    { name: 'the answer in the thread and as the result', messages: [{ role: 'assistant', content: half }], result: half + 'z', written: false },
    { name: 'long tool arguments', messages: [{ role: 'assistant', content: '', tool_calls: [{ function: { arguments: long } }] }], result: '', written: false },
    { name: 'a thread that fits', messages: [{ role: 'assistant', content: half.slice(100) }], result: half.slice(100), written: true },
    { name: 'a thread of 300,000 short messages', messages: Array.from({ length: 300_000 }, () => ({ role: 'user', content: 'a' })), result: 'ok', written: true },
    { name: 'tool calls holding 1,000,000 values', messages: [{ role: 'assistant', content: '', tool_calls: Array.from({ length: 1_000_000 }, () => 'z'.repeat(6)) }], result: '', written: false },
  ])('$name: written $written', ({ messages, result, written }) => {
    const store = memory({ 'zandrel-thread:r': '{"messages":[],"result":"before"}' });
    saveThread(store, 'r', messages as unknown as ThreadMessage[], result, new Date());
    expect(loadThread(store, 'r').result).toBe(written ? result : 'before');
  });

  it.each(['', 'not json', 'null', '[1]', '{"messages":"x","result":5}', '{}'])('reads %j as the empty thread', (text) => {
    expect(loadThread(memory({ 'zandrel-thread:r': text }), 'r')).toEqual({ messages: [], result: '' });
  });
});
