import { describe, expect, it, vi } from 'vitest';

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

  it('reads a long answer from its pieces, which come before the reply that numbers it', async () => {
    const answer = { message: { content: 'é"\\😀\n'.repeat(LONG_JSON) }, model: { key: 'k' } };
    const text = JSON.stringify(answer);
    const piece = 100003;
    const got: unknown[] = [];
    const channel = new Channel<unknown>((m) => got.push(m));
    // name, the batches before the reply, the reply
    const cases: Array<[string, Array<Array<[number, unknown]>>, unknown, unknown]> = [
      [
        'pieces in batches of their own and with a channel message',
        Array.from({ length: Math.ceil(text.length / piece) }, (_, i) => [
          [0, [7, text.slice(i * piece, (i + 1) * piece)]] as [number, unknown],
          ...(i === 1 ? [[channel.id, 'between'] as [number, unknown]] : []),
        ]),
        7,
        answer,
      ],
      ['one piece', [[[0, [8, '{"a":1}']]]], 8, { a: 1 }],
      // What is not a piece is dropped; a piece of another answer stays that answer's.
      [
        'odd messages on channel 0',
        [[[0, 'x'], [0, [9]], [0, [9, 5]], [0, ['9', '{}']], [0, [10, '"other"']], [0, [9, '[1,']], [0, [9, '2]']]]],
        9,
        [1, 2],
      ],
      ['the other answer', [], 10, 'other'],
      ['a string reply is the answer itself', [], '{"b":2}', { b: 2 }],
    ];
    for (const [name, batches, reply, expected] of cases) {
      window.webkit = { messageHandlers: { zandrel: { postMessage: async () => reply } } };
      for (const batch of batches) await window.__zandrelDeliver!(JSON.stringify(batch));
      expect(await invoke('agent_turn'), name).toEqual(expected);
    }
    expect(got).toEqual(['between']);
    channel.close();
    // A number whose pieces never came, or came for an answer already read.
    for (const reply of [11, 7]) {
      window.webkit = { messageHandlers: { zandrel: { postMessage: async () => reply } } };
      await expect(invoke('agent_turn')).rejects.toBe('The native side answered with a long answer that never arrived.');
    }
  });

  it('reads a long channel message from its pieces where its stand-in stands, the order kept', async () => {
    const got: unknown[] = [];
    const channel = new Channel<unknown>((m) => got.push(m));
    const done = { event: 'done', data: { message: { content: '«😀»\n'.repeat(LONG_JSON) } } };
    const text = JSON.stringify(done);
    const half = Math.floor(text.length / 2);
    window.__zandrelDeliver!(JSON.stringify([[channel.id, 'first'], [0, [20, text.slice(0, half)]]]));
    window.__zandrelDeliver!(JSON.stringify([[0, [20, text.slice(half)]]]));
    const read = window.__zandrelDeliver!(JSON.stringify([[channel.id, null, 20], [channel.id, 'after'], [channel.id, null, 21]]));
    const later = window.__zandrelDeliver!([[channel.id, 'later']]);
    expect(read).toBeInstanceOf(Promise);
    expect(later).toBeInstanceOf(Promise);
    await later;
    // The stand-in whose pieces never came is dropped.
    expect(got).toEqual(['first', done, 'after', 'later']);

    // Pieces that do not make a message (the first ones went to a page loaded before this one)
    // are dropped and the rest of the batch still goes; a long message for a closed channel is not
    // read; pieces of a lower number left behind are let go once a later number is read.
    const closed = new Channel<unknown>(() => {});
    closed.close();
    window.__zandrelDeliver!(JSON.stringify([[0, [29, 'left']], [0, [30, text.slice(half)]], [0, [31, text]]]));
    await window.__zandrelDeliver!([[channel.id, null, 30], [channel.id, 'still']]);
    expect(got).toEqual(['first', done, 'after', 'later', 'still']);
    const parse = vi.spyOn(JSON, 'parse');
    await window.__zandrelDeliver!([[closed.id, null, 31]]);
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
    window.webkit = { messageHandlers: { zandrel: { postMessage: async () => 29 } } };
    await expect(invoke('agent_turn')).rejects.toBe('The native side answered with a long answer that never arrived.');
    channel.close();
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
