// The client side of the invoke bridge: named commands with a JSON object of arguments, answered
// with a JSON value or refused with the command's message string; per-call ordered channels.

import { LONG_JSON, parseJson } from './long_json';

type Handler = { postMessage(message: unknown): Promise<unknown> };
type Batch = Array<[number, unknown]>;

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Handler | undefined> };
    // Takes a batch, or its JSON text; answers a promise while a long one is still being read.
    __zandrelDeliver?: (batch: Batch | string) => Promise<void> | undefined;
  }
}

const CHANNEL_PREFIX = '__CHANNEL__:';
let nextChannelId = 1;
const channels = new Map<number, Channel<unknown>>();

// A per-call channel. Passed as an argument, it is sent as "__CHANNEL__:" + its number, and the
// native side's messages for it arrive at `onmessage`, in order.
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

function deliverBatch(batch: Batch): void {
  for (const [id, message] of batch) {
    const channel = channels.get(id);
    if (channel) channel.onmessage(message);
  }
}

// The batches still being read, the last one's promise: later batches wait for it.
let reading: Promise<void> | null = null;

// Called by the native side with a batch of [channel number, message] pairs, as JSON text. A long
// text is read in slices, and the batches after it keep their order.
window.__zandrelDeliver = (batch) => {
  const long = typeof batch === 'string' && batch.length > LONG_JSON;
  if (!reading && !long) {
    deliverBatch(typeof batch === 'string' ? (JSON.parse(batch) as Batch) : batch);
    return undefined;
  }
  const read = (reading ?? Promise.resolve()).then(async () =>
    deliverBatch(typeof batch === 'string' ? ((await parseJson(batch)) as Batch) : batch),
  );
  const settled = read.catch(() => {});
  reading = settled;
  void settled.then(() => {
    if (reading === settled) reading = null;
  });
  return read;
};

function bridge(): Handler {
  const handler = window.webkit?.messageHandlers?.zandrel;
  if (!handler) throw 'The native side of Zandrel is not available.';
  return handler;
}

// Calls a native command. Resolves with its JSON result; rejects with its message string.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  const message =
    args instanceof Uint8Array ? { cmd, bytes: Array.from(args) } : { cmd, args: JSON.parse(JSON.stringify(args)) };
  let answer: unknown;
  try {
    answer = await bridge().postMessage(message);
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  return (await parseJson(String(answer))) as T;
}
