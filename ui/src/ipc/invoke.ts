// The client side of the invoke bridge: named commands with a JSON object of arguments, answered
// with a JSON value or refused with the command's message string; per-call ordered channels.

type Handler = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Handler | undefined> };
    __zandrelDeliver?: (batch: Array<[number, unknown]>) => void;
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

// Called by the native side with a batch of [channel number, message] pairs.
window.__zandrelDeliver = (batch) => {
  for (const [id, message] of batch) {
    const channel = channels.get(id);
    if (channel) channel.onmessage(message);
  }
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
  return JSON.parse(String(answer)) as T;
}
