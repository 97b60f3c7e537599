// The batch queue: one message at a time, stoppable between two, with the
// outcome texts counting what succeeded, failed and was left.
import { describe, expect, it } from 'vitest';
import { batchNotice, runBatch } from './batch';

describe('runBatch', () => {
  it('works one item at a time and reports progress', async () => {
    let running = 0;
    let peak = 0;
    const progress: string[] = [];
    const outcome = await runBatch(
      [1, 2, 3],
      async () => {
        running += 1;
        peak = Math.max(peak, running);
        await new Promise((r) => setTimeout(r, 1));
        running -= 1;
      },
      (done, total) => progress.push(`${done}/${total}`),
      () => false,
    );
    expect(peak).toBe(1);
    expect(progress).toEqual(['0/3', '1/3', '2/3', '3/3']);
    expect(batchNotice(outcome)).toEqual(['已处理 {count} 封邮件', { count: 3 }]);
  });

  it('stops when cancelled and counts failures and the rest', async () => {
    let cancelled = false;
    const outcome = await runBatch(
      ['ok', 'bad', 'stop', 'never', 'never'],
      async (item) => {
        if (item === 'bad') throw new Error('refused');
        if (item === 'stop') cancelled = true;
      },
      () => undefined,
      () => cancelled,
    );
    expect(outcome).toMatchObject({ succeeded: 2, failed: 1, remaining: 2, total: 5 });
    expect(batchNotice(outcome)).toEqual(['已处理 {done} 封，失败 {failed} 封，未处理 {remaining} 封', { done: 2, failed: 1, remaining: 2 }]);
  });
});
