import { describe, expect, it } from 'vitest';

import { Channel, invoke } from './invoke';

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
