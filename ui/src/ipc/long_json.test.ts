import { describe, expect, it } from 'vitest';

import { LONG_JSON, parseJson } from './long_json';

// Read in pieces of a few units, giving way after every piece: each cut falls somewhere new.
const sliced = async (text: string, piece: number) => {
  let pauses = 0;
  const value = await parseJson(text, { piece, sliceMs: 0, pause: async () => void pauses++ });
  return { value, pauses };
};

describe('long JSON texts', () => {
  // Each text reads as JSON.parse reads it, whatever the size of the pieces.
  it.each([
    ['scalars and containers', '{"a":[1,-2.5e3,0,1E+2,true,false,null,"x"],"b":{},"c":[],"d":[[[{}]]]}'],
    ['escapes cut anywhere', '"\\u00e9\\uD83D\\uDE00 \\\\ \\" \\/ \\b\\f\\n\\r\\t \\u2028 \\\\\\\\\\"\\\\u0041"'],
    ['characters as they are', '"café 😀 \u2028 naïve"'],
    ['white space', ' \n\t{ "k" : [ 1 , "v" ] }\r\n '],
    ['a member named __proto__', '{"__proto__":{"text":"x"},"a":{"__proto__":[1,2]}}'],
    ['repeated names', '{"a":1,"a":2,"__proto__":1,"__proto__":2}'],
    ['a long string', JSON.stringify('a\\b"c\u00e9\ud83d\ude00\n'.repeat(200))],
  ])('%s', async (_name, text) => {
    for (const piece of [1, 2, 3, 5, 7, 64]) {
      const { value } = await sliced(text, piece);
      expect(value, `pieces of ${piece}`).toEqual(JSON.parse(text));
      expect(JSON.stringify(value)).toBe(JSON.stringify(JSON.parse(text)));
    }
  });

  it('gives way between the pieces of a long string', async () => {
    const text = JSON.stringify({ message: { content: 'é'.repeat(1000) } });
    expect((await sliced(text, 100)).pauses).toBeGreaterThanOrEqual(9);
    const long = JSON.stringify({ content: 'x'.repeat(LONG_JSON * 2) });
    expect(await parseJson(long)).toEqual({ content: 'x'.repeat(LONG_JSON * 2) });
  });

  // What JSON.parse refuses is refused, long or short.
  it.each(['', ' ', '{', '[1,]', '{"a":1,}', '{"a" 1}', '[1 2]', '01', '-', '1.', '.5', '"abc', '"\\x"', '"\\u12"', '"a\u0001"', '1 2', 'nul', 'True', '{a:1}', "'a'", '[1]]'])(
    'refuses %j',
    async (text) => {
      expect(() => JSON.parse(text)).toThrow(SyntaxError);
      await expect(sliced(text, 2)).rejects.toThrow(SyntaxError);
    },
  );
});
