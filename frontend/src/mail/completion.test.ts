import { describe, expect, it } from 'vitest';
import { needsCompletion } from './completion';

describe('content completion', () => {
  it.each([
    ['inbox-7-42', 0, true],
    ['remote-0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60', 0, true],
    ['inbox-7-42', 1, false],
    ['draft-0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60', 0, false],
    ['inbox-7', 0, false],
    ['remote-123', 0, false],
    ['m1', 0, false],
  ])('%s, version %d', (id, contentVersion, expected) => {
    expect(needsCompletion({ id, contentVersion })).toBe(expected);
  });
});
