// JSON text read as JSON.parse reads it, a long one in slices of bounded work: one answer of
// megabytes, parsed at once, would hold the page's one thread (and the reader's clicks) for the
// whole parse. The long strings such a text carries are decoded piece by piece.

// Texts up to this many UTF-16 units are parsed at once.
export const LONG_JSON = 256 * 1024;
// A string is decoded in pieces of about this many units...
const PIECE = 64 * 1024;
// ...and the parse gives way to the page once a slice has taken this long.
const SLICE_MS = 8;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface SliceOptions {
  piece?: number;
  sliceMs?: number;
  pause?: () => Promise<void>;
}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const LITERALS: Array<[string, unknown]> = [
  ['true', true],
  ['false', false],
  ['null', null],
];

type Container = unknown[] | Record<string, unknown>;

// A member named "__proto__" stays an own member, as JSON.parse makes it.
function setMember(object: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
  else object[key] = value;
}

export async function parseJson(text: string, options: SliceOptions = {}): Promise<unknown> {
  const piece = Math.max(1, options.piece ?? PIECE);
  if (text.length <= LONG_JSON && options.piece === undefined) return JSON.parse(text);
  const sliceMs = options.sliceMs ?? SLICE_MS;
  const pause = options.pause ?? nextTask;
  let sliceStart = performance.now();
  const giveWay = async () => {
    if (performance.now() - sliceStart < sliceMs) return;
    await pause();
    sliceStart = performance.now();
  };
  let at = 0;
  const fail = (what: string): never => {
    throw new SyntaxError(`JSON Parse error: ${what} at ${at}`);
  };
  const skipSpace = () => {
    for (; at < text.length; at++) {
      const c = text.charCodeAt(at);
      if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) break;
    }
  };
  // Whether the backslash at `i` starts an escape (an even run of backslashes stands before it).
  const escapes = (i: number, start: number) => {
    let run = 0;
    for (let k = i; k >= start && text.charCodeAt(k) === 0x5c; k--) run++;
    return run % 2 === 1;
  };

  // The string whose opening quote is at `at`.
  const readString = async (): Promise<string> => {
    const start = at + 1;
    let end = start;
    for (;;) {
      end = text.indexOf('"', end);
      if (end === -1) fail('unterminated string');
      if (end === start || !escapes(end - 1, start)) break;
      end += 1;
    }
    at = end + 1;
    if (end - start <= piece) return JSON.parse(text.slice(start - 1, end + 1)) as string;
    const parts: string[] = [];
    for (let from = start; from < end; ) {
      let to = Math.min(end, from + piece);
      if (to < end) {
        // Never between an escape's backslash and the rest of it.
        for (let i = to - 1; i >= Math.max(from, to - 6); i--) {
          if (text.charCodeAt(i) !== 0x5c || !escapes(i, from)) continue;
          const length = text.charCodeAt(i + 1) === 0x75 ? 6 : 2;
          if (i + length > to) to = i === from ? Math.min(end, i + length) : i;
          break;
        }
      }
      parts.push(JSON.parse(`"${text.slice(from, to)}"`) as string);
      from = to;
      await giveWay();
    }
    return parts.join('');
  };

  const readKey = async (): Promise<string> => {
    skipSpace();
    if (text.charCodeAt(at) !== 0x22) fail('expected a member name');
    const key = await readString();
    skipSpace();
    if (text.charCodeAt(at) !== 0x3a) fail("expected ':'");
    at += 1;
    return key;
  };

  const stack: Array<{ container: Container; key: string }> = [];
  let root: unknown;
  let values = 0;
  for (;;) {
    skipSpace();
    let value: unknown;
    const c = text.charCodeAt(at);
    if (c === 0x7b || c === 0x5b) {
      at += 1;
      skipSpace();
      const close = c === 0x7b ? 0x7d : 0x5d;
      const container: Container = c === 0x7b ? {} : [];
      if (text.charCodeAt(at) !== close) {
        stack.push({ container, key: c === 0x7b ? await readKey() : '' });
        continue;
      }
      at += 1;
      value = container;
    } else if (c === 0x22) {
      value = await readString();
    } else {
      NUMBER.lastIndex = at;
      const number = NUMBER.exec(text);
      const literal = number ? undefined : LITERALS.find(([word]) => text.startsWith(word, at));
      if (number) {
        value = Number(number[0]);
        at += number[0].length;
      } else if (literal) {
        value = literal[1];
        at += literal[0].length;
      } else {
        fail('unexpected character');
      }
    }
    // Put the value in place, closing the containers it completes.
    for (;;) {
      const top = stack.at(-1);
      if (!top) {
        root = value;
        break;
      }
      if (Array.isArray(top.container)) top.container.push(value);
      else setMember(top.container, top.key, value);
      skipSpace();
      const next = text.charCodeAt(at);
      if (next === 0x2c) {
        at += 1;
        if (!Array.isArray(top.container)) top.key = await readKey();
        break;
      }
      if (next !== (Array.isArray(top.container) ? 0x5d : 0x7d)) fail('expected , or the end of the container');
      at += 1;
      stack.pop();
      value = top.container;
    }
    if (stack.length === 0) break;
    if (++values % 1024 === 0) await giveWay();
  }
  skipSpace();
  if (at !== text.length) fail('unexpected text after the value');
  return root;
}
