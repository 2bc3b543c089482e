// The streamed text of the running turn, kept out of the page's state: each delta is appended to
// a list, and the view that shows it writes only what came since its last frame. Cutting the
// text into blocks of bounded size keeps the cost of each delta independent of what came before.

type Listener = () => void;

export class StreamText {
  private pieces: string[] = [];
  private listeners = new Set<Listener>();
  // Counts the times the text was emptied, so a view knows to start over.
  generation = 0;

  get count(): number {
    return this.pieces.length;
  }

  isEmpty(): boolean {
    return this.pieces.length === 0;
  }

  append(piece: string): void {
    if (piece === '') return;
    this.pieces.push(piece);
    this.notify();
  }

  clear(): void {
    if (this.pieces.length === 0) return;
    this.pieces = [];
    this.generation += 1;
    this.notify();
  }

  // The text of the pieces from `from` on.
  textFrom(from = 0): string {
    return this.pieces.slice(from).join('');
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }
}

// A block ends at the first line end after this many UTF-16 units...
export const BLOCK_SOFT = 2 * 1024;
// ...and a line longer than this is cut, so that no block grows without end. Small blocks keep
// what is laid out near what shows: a block in view is laid out whole, and the column lays out
// the end of a followed answer again at each intake and every block in view at each change of width.
export const BLOCK_HARD = 4 * 1024;

// The length of the next block's share of `text`, given `used` units already in the block, and
// whether the block is full after it. Never cuts between the halves of a surrogate pair.
export function blockShare(text: string, used: number): { take: number; full: boolean } {
  const room = BLOCK_HARD - used;
  const lineEnd = text.indexOf('\n', Math.max(0, BLOCK_SOFT - used - 1));
  if (lineEnd !== -1 && lineEnd < room) return { take: lineEnd + 1, full: true };
  if (text.length < room) return { take: text.length, full: false };
  let take = Math.max(1, room);
  const code = text.charCodeAt(take - 1);
  if (take > 1 && code >= 0xd800 && code <= 0xdbff) take -= 1;
  return { take, full: true };
}

// The length up to and with the first line end past the soft size, or the whole length.
function lineEndAfterSoft(text: string): number {
  const lineEnd = text.indexOf('\n', BLOCK_SOFT - 1);
  return lineEnd === -1 ? text.length : lineEnd + 1;
}

// A whole text cut into blocks the same way. Without `cutLongLines` a block ends only at a line
// end, for text that is not wrapped, where a cut would show as a line break.
export function textBlocks(text: string, cutLongLines = true): string[] {
  const blocks: string[] = [];
  let rest = String(text);
  while (rest.length > 0) {
    const take = cutLongLines ? blockShare(rest, 0).take : lineEndAfterSoft(rest);
    blocks.push(rest.slice(0, take));
    rest = rest.slice(take);
  }
  return blocks;
}
