import { describe, expect, it } from 'vitest';

import { Channel, invoke } from './invoke';
import { LONG_JSON } from './long_json';

describe('invoke bridge client', () => {
  it('sends channels as their channel string and delivers batches in order', async () => {
    const sent: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        zandrel: {
          postMessage: async (message: unknown) => {
            sent.push(message);
            return '{"b":[1,2],"a":null}';
          },
        },
      },
    };
    const got: unknown[] = [];
    const channel = new Channel<unknown>((m) => got.push(m));
    const answer = await invoke('agent_turn', { messages: [], model: undefined, onEvent: channel });
    expect(answer).toEqual({ b: [1, 2], a: null });
    expect(sent).toEqual([{ cmd: 'agent_turn', args: { messages: [], onEvent: `__CHANNEL__:${channel.id}` } }]);
    window.__zandrelDeliver!([
      [channel.id, { event: 'delta' }],
      [channel.id + 1000, 'not ours'],
      [channel.id, 'second'],
    ]);
    expect(got).toEqual([{ event: 'delta' }, 'second']);
    channel.close();
    window.__zandrelDeliver!([[channel.id, 'after close']]);
    expect(got).toHaveLength(2);
  });

  it('keeps the order of batches while a long one is read in slices', async () => {
    const got: unknown[] = [];
    const channel = new Channel<unknown>((m) => got.push(m));
    const long = 'é'.repeat(LONG_JSON);
    const first = window.__zandrelDeliver!(JSON.stringify([[channel.id, { event: 'done', data: { text: long } }]]));
    window.__zandrelDeliver!(JSON.stringify([[channel.id, 'short text']]));
    const last = window.__zandrelDeliver!([[channel.id, { __proto__: null, text: 'short list' }]]);
    expect(first).toBeInstanceOf(Promise);
    expect(got).toEqual([]);
    await last;
    expect(got).toHaveLength(3);
    expect(got[0]).toEqual({ event: 'done', data: { text: long } });
    expect(got.slice(1)).toEqual(['short text', { text: 'short list' }]);
    // Once read, a short batch is delivered at once again.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(window.__zandrelDeliver!(`[[${channel.id},{"__proto__":1}]]`)).toBeUndefined();
    expect(Object.hasOwn(got[3] as object, '__proto__')).toBe(true);
    channel.close();
  });

  it('reads a long answer whole', async () => {
    const answer = { message: { content: 'x'.repeat(LONG_JSON * 3) }, model: { key: 'k' } };
    window.webkit = { messageHandlers: { zandrel: { postMessage: async () => JSON.stringify(answer) } } };
    expect(await invoke('agent_turn')).toEqual(answer);
  });

  it('rejects with the message string itself', async () => {
    window.webkit = {
      messageHandlers: { zandrel: { postMessage: async () => Promise.reject(new Error('Open a project first.')) } },
    };
    await expect(invoke('project_tree')).rejects.toBe('Open a project first.');
    window.webkit = {};
    await expect(invoke('project_tree')).rejects.toBe('The native side of Zandrel is not available.');
  });

  it('sends a byte payload as bytes', async () => {
    let sent: unknown;
    window.webkit = { messageHandlers: { zandrel: { postMessage: async (m: unknown) => ((sent = m), 'null') } } };
    await invoke('project_read', new Uint8Array([1, 2]));
    expect(sent).toEqual({ cmd: 'project_read', bytes: [1, 2] });
  });
});
