// The client side of the invoke bridge: named commands with a JSON object of arguments, answered
// with a JSON value or refused with the command's message string; per-call ordered channels.

import { LONG_JSON, parseJson } from './long_json';

type Handler = { postMessage(message: unknown): Promise<unknown> };
// A batch's entries: [channel, message], or [channel, null, number] standing in for a long message
// that came before it as the pieces so numbered.
type Entry = [number, unknown] | [number, null, number];
type Batch = Entry[];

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

// A long text (an answer, or a channel's message) comes as pieces of its JSON text, each
// [number, text] on channel 0 (never a call's), before what stands for it.
const PIECE_CHANNEL = 0;
const pieces = new Map<number, string[]>();

function keepPiece(message: unknown): void {
  if (!Array.isArray(message) || message.length !== 2 || !Number.isInteger(message[0]) || typeof message[1] !== 'string') return;
  const list = pieces.get(message[0]);
  if (list) list.push(message[1]);
  else pieces.set(message[0], [message[1]]);
}

// The text the pieces so numbered carry, once. The native side numbers long texts in order and
// sends each one's pieces together, so pieces of a lower number still kept are a text whose reply
// went to a page loaded before this one: they are let go.
function takePieces(number: number): string | undefined {
  const list = pieces.get(number);
  for (const kept of pieces.keys()) if (kept <= number) pieces.delete(kept);
  return list?.join('');
}

const standsIn = (entry: Entry): entry is [number, null, number] => entry.length === 3 && entry[1] === null && Number.isInteger(entry[2]);

function deliverEntry([id, message]: Entry): void {
  if (id === PIECE_CHANNEL) return keepPiece(message);
  const channel = channels.get(id);
  if (channel) channel.onmessage(message);
}

// A long message is read in slices; the entries after it wait. One for a closed channel is not
// read at all; one whose pieces never came, or came only in part (the page was loaded anew
// meanwhile), is dropped, and the rest of the batch still goes.
async function deliverEntries(batch: Batch): Promise<void> {
  for (const entry of batch) {
    if (!standsIn(entry)) {
      deliverEntry(entry);
      continue;
    }
    const text = takePieces(entry[2]);
    if (text === undefined || !channels.has(entry[0])) continue;
    let message: unknown;
    try {
      message = await parseJson(text);
    } catch {
      continue;
    }
    deliverEntry([entry[0], message]);
  }
}

// The JSON text of an answer: the reply itself, or the pieces of the long answer it numbers.
function answerText(reply: unknown): string {
  if (typeof reply !== 'number') return String(reply);
  const text = takePieces(reply);
  if (text === undefined) throw 'The native side answered with a long answer that never arrived.';
  return text;
}

// The batches still being read, the last one's promise: later batches wait for it.
let reading: Promise<void> | null = null;

function afterReading(deliver: () => Promise<void>): Promise<void> {
  const read = (reading ?? Promise.resolve()).then(deliver);
  const settled = read.catch(() => {});
  reading = settled;
  void settled.then(() => {
    if (reading === settled) reading = null;
  });
  return read;
}

// Called by the native side with a batch, as JSON text. A long text, or a batch that holds a long
// message, is read in slices, and the batches after it keep their order.
window.__zandrelDeliver = (batch) => {
  const long = typeof batch === 'string' && batch.length > LONG_JSON;
  if (!reading && !long) {
    const entries = typeof batch === 'string' ? (JSON.parse(batch) as Batch) : batch;
    if (!entries.some(standsIn)) {
      entries.forEach(deliverEntry);
      return undefined;
    }
    return afterReading(() => deliverEntries(entries));
  }
  return afterReading(async () => deliverEntries(typeof batch === 'string' ? ((await parseJson(batch)) as Batch) : batch));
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
  return (await parseJson(answerText(answer))) as T;
}
