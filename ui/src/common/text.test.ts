import { describe, expect, it } from 'vitest';

import { baseName } from './text';

describe('texts', () => {
  it.each([
    ['\\\\?\\C:\\Users\\ada\\orbit', 'orbit'],
    ['/home/ada/orbit/', 'orbit'],
    ['///', '///'],
    ['plain', 'plain'],
  ])('baseName(%j)', (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });
});
