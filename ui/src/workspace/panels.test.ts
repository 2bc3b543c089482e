import { describe, expect, it } from 'vitest';

import { diffLineClass } from './Changes';
import { topLanguages } from './Explorer';

describe('panel helpers', () => {
  it.each([
    ['+added', 'added'],
    ['+++ b/file', undefined],
    ['+++removed line starting with two pluses', undefined],
    ['-removed', 'removed'],
    ['--- a/file', undefined],
    ['@@ -1,3 +1,4 @@', 'hunk'],
    [' context', undefined],
    ['', undefined],
  ])('diff line %j has class %s', (line, cls) => {
    expect(diffLineClass(line)).toBe(cls);
  });

  it.each([
    [{ ts: 3, md: 5, css: 3, json: 1, txt: 9 }, 'txt, md, ts, css'],
    [{}, 'project'],
    [null, 'project'],
    [{ a: 1, b: 1 }, 'a, b'],
  ])('top languages of %j', (languages, expected) => {
    expect(topLanguages(languages)).toBe(expected);
  });
});
