import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileStatus } from '../bridge/files';
import { kJobPollMs, progressShare, progressText, watchJob } from './jobs';

const status = (patch: Partial<FileStatus>): FileStatus => ({ id: 'job', running: true, current: 0, total: 0, error: null, ...patch });

describe('progress', () => {
  it.each([
    [status({}), '正在连接…', 0],
    [status({ current: 512, total: 2048 }), '0.5 KB / 2.0 KB', 0.25],
    [status({ current: 3 * 1048576, total: 2 * 1048576 }), '2.0 MB / 2.0 MB', 1],
  ])('%#', (s, text, share) => {
    expect(progressText(s)).toBe(text);
    expect(progressShare(s)).toBe(share);
  });
});

describe('watching a job', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads the status every 250 ms, one read at a time, until the job ends', async () => {
    const answers = [status({ current: 10, total: 100 }), status({ current: 100, total: 100, running: false })];
    const reads: number[] = [];
    const files = { Status: vi.fn(async () => { reads.push(Date.now()); return answers.shift() as FileStatus; }) };
    const seen: FileStatus[] = [];
    watchJob(files, status({}), (s) => seen.push(s), () => undefined);
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(kJobPollMs - 1);
    expect(files.Status).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(kJobPollMs * 4);
    expect(files.Status).toHaveBeenCalledTimes(2);
    expect(seen.map((s) => s.current)).toEqual([0, 10, 100]);
  });

  it('stops reading when stopped, and reports a failed read once', async () => {
    const files = { Status: vi.fn(async () => status({})) };
    const watch = watchJob(files, status({}), () => undefined, () => undefined);
    await vi.advanceTimersByTimeAsync(kJobPollMs);
    watch.stop();
    await vi.advanceTimersByTimeAsync(kJobPollMs * 4);
    expect(files.Status).toHaveBeenCalledTimes(1);

    const failing = { Status: vi.fn(async () => { throw new Error('gone'); }) };
    const failures: unknown[] = [];
    watchJob(failing, status({}), () => undefined, (e) => failures.push(e));
    await vi.advanceTimersByTimeAsync(kJobPollMs * 4);
    expect(failures).toHaveLength(1);
  });

  it('does not read a job that had already ended', async () => {
    const files = { Status: vi.fn(async () => status({})) };
    watchJob(files, status({ running: false, current: 5, total: 5 }), () => undefined, () => undefined);
    await vi.advanceTimersByTimeAsync(kJobPollMs * 4);
    expect(files.Status).not.toHaveBeenCalled();
  });
});
