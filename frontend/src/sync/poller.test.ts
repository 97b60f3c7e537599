import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncSnapshot } from '../bridge/synchronization';
import { kSyncPollMs, StatusPoller } from './poller';

const snapshot = (saved: number): SyncSnapshot => ({
  states: [{ runId: 'r', startedAt: '', completedAt: '', queued: false, cancelling: false, accountId: 'a', running: true, saved, skipped: 0, hasMore: false, error: null }],
  nextSyncAt: '', scheduleError: null,
});

function setup(answers: Array<SyncSnapshot | Error>) {
  let hidden = false;
  const events = { changed: vi.fn(), failed: vi.fn(), reached: vi.fn() };
  const read = vi.fn(async () => {
    const next = answers.length > 1 ? answers.shift()! : answers[0];
    if (next instanceof Error) throw next;
    return next;
  });
  const poller = new StatusPoller(read, events, () => hidden);
  return { poller, read, events, hide: (h: boolean) => { hidden = h; poller.visibilityChanged(); } };
}

describe('polling the sync status', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads at once, then 900 ms after each answer; an unchanged answer changes nothing', async () => {
    const { poller, read, events } = setup([snapshot(1), snapshot(1), snapshot(2)]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(kSyncPollMs - 1);
    expect(read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1 + kSyncPollMs);
    expect(read).toHaveBeenCalledTimes(3);
    expect(events.changed.mock.calls.map(([s]) => s.states[0].saved)).toEqual([1, 2]);
    expect(events.reached).toHaveBeenCalledTimes(3);
    poller.stop();
  });

  it('waits for a slow answer before planning the next read', async () => {
    let release: (s: SyncSnapshot) => void = () => undefined;
    const read = vi.fn(() => new Promise<SyncSnapshot>((resolve) => { release = resolve; }));
    const poller = new StatusPoller(read, { changed: vi.fn(), failed: vi.fn(), reached: vi.fn() }, () => false);
    poller.start();
    await vi.advanceTimersByTimeAsync(kSyncPollMs * 5);
    expect(read).toHaveBeenCalledTimes(1);
    release(snapshot(1));
    await vi.advanceTimersByTimeAsync(kSyncPollMs);
    expect(read).toHaveBeenCalledTimes(2);
    poller.stop();
  });

  it('pauses while the page is hidden and reads at once when it shows again', async () => {
    const { poller, read, hide } = setup([snapshot(1)]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    hide(true);
    await vi.advanceTimersByTimeAsync(kSyncPollMs * 10);
    expect(read).toHaveBeenCalledTimes(1);
    hide(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(2);
    poller.stop();
    await vi.advanceTimersByTimeAsync(kSyncPollMs * 10);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('keeps reading after a failure, and reports the same answer again once reads succeed', async () => {
    const { poller, events } = setup([snapshot(1), new Error('down'), snapshot(1)]);
    poller.start();
    await vi.advanceTimersByTimeAsync(kSyncPollMs * 2);
    expect(events.failed).toHaveBeenCalledTimes(1);
    expect(events.changed).toHaveBeenCalledTimes(2);
    poller.stop();
  });
});
