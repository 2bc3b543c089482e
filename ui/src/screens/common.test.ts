import { describe, expect, it } from 'vitest';

import { userInitial } from './common';

describe('screen pieces', () => {
  it('the user initial falls back to the e-mail address', () => {
    expect(userInitial({ name: '', email: 'zed@x.io' })).toBe('Z');
    expect(userInitial({ name: 'ada', email: 'zed@x.io' })).toBe('A');
    expect(userInitial({})).toBe('');
  });
});
