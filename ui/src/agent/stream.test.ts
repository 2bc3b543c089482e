import { describe, expect, it } from 'vitest';

import { BLOCK_HARD, BLOCK_SOFT, StreamText, blockShare, textBlocks } from './stream';

// No lone half of a surrogate pair.
const wellFormed = (text: string) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

describe('blocks of a long text', () => {
  const line = (n: number) => 'a'.repeat(n - 1) + '\n';
  it.each([
    ['short text stays open', 'abc', 0, { take: 3, full: false }],
    ['a line end before the soft size does not end the block', 'ab\ncd', 0, { take: 5, full: false }],
    ['the first line end past the soft size ends it', line(BLOCK_SOFT) + 'next', 0, { take: BLOCK_SOFT, full: true }],
    ['a block already past the soft size ends at the next line end', 'xy\nz', BLOCK_SOFT + 5, { take: 3, full: true }],
    ['a line longer than the hard size is cut', 'b'.repeat(BLOCK_HARD + 10), 0, { take: BLOCK_HARD, full: true }],
    ['a cut never splits a surrogate pair', 'c'.repeat(BLOCK_HARD - 1) + '😀', 0, { take: BLOCK_HARD - 1, full: true }],
    ['a full block leaves room only up to the hard size', 'd'.repeat(100), BLOCK_HARD - 40, { take: 40, full: true }],
  ])('%s', (_name, text, used, expected) => {
    expect(blockShare(text, used)).toEqual(expected);
  });

  it.each([
    ['', 0],
    ['one line', 1],
    [line(100).repeat(Math.ceil((BLOCK_SOFT * 2.5) / 100)), 3],
    ['😀'.repeat(BLOCK_HARD), 2],
  ])('text of %#: blocks join back to the text, each within the hard size', (text, blocks) => {
    const parts = textBlocks(text);
    expect(parts.join('')).toBe(text);
    expect(parts).toHaveLength(blocks);
    for (const part of parts) {
      expect(part.length).toBeLessThanOrEqual(BLOCK_HARD);
      expect(wellFormed(part)).toBe(true);
    }
  });

  it.each([
    ['one long line stays whole', 'e'.repeat(BLOCK_HARD * 3), [BLOCK_HARD * 3]],
    ['lines are grouped up to the first line end past the soft size', line(BLOCK_SOFT / 2).repeat(5), [BLOCK_SOFT, BLOCK_SOFT, BLOCK_SOFT / 2]],
    ['a long line after short ones ends its block at its own end', 'ab\n' + 'f'.repeat(BLOCK_HARD * 2) + '\ng', [3 + BLOCK_HARD * 2 + 1, 1]],
  ])('unwrapped text: %s', (_name, text, sizes) => {
    const parts = textBlocks(text, false);
    expect(parts.join('')).toBe(text);
    expect(parts.map((p) => p.length)).toEqual(sizes);
  });

  it('a stream tells its views what was appended and when it was emptied', () => {
    const stream = new StreamText();
    let calls = 0;
    const stop = stream.subscribe(() => (calls += 1));
    stream.append('a');
    stream.append('');
    stream.append('b');
    expect([stream.count, stream.textFrom(1), calls, stream.generation]).toEqual([2, 'b', 2, 0]);
    stream.clear();
    stream.clear();
    expect([stream.isEmpty(), calls, stream.generation]).toEqual([true, 3, 1]);
    stop();
    stream.append('c');
    expect(calls).toBe(3);
  });
});
