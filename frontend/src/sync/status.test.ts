import { describe, expect, it } from 'vitest';
import type { SyncStatus } from '../bridge/synchronization';
import { combine, lastSyncedOf, newlyFinished, phaseOf, statusPieces } from './status';

const s = (patch: Partial<SyncStatus>): SyncStatus => ({
  runId: '2026-12-21T09:00:00.000000000Z', startedAt: '2026-12-21T09:00:00.000000000Z', completedAt: '2026-12-21T09:00:05.000000000Z',
  queued: false, cancelling: false, accountId: 'a', running: false, saved: 0, skipped: 0, hasMore: false, error: null, ...patch,
});
const failure = (code: string, message = '') => ({ code, message });

describe('phases', () => {
  it.each([
    [{ running: true, cancelling: true, queued: true }, 'cancelling'],
    [{ running: true, queued: true }, 'queued'],
    [{ running: true }, 'syncing'],
    [{ running: true, runId: 'pending-1766300000000' }, 'starting'],
    [{ error: failure('CANCELED') }, 'cancelled'],
    [{ error: failure('AUTH_FAILED') }, 'error'],
    [{}, 'success'],
  ] as const)('%o', (patch, phase) => expect(phaseOf(s(patch))).toBe(phase));
});

describe('the combined state', () => {
  it.each([
    ['one failed and one cancelled', [s({ error: failure('AUTH_FAILED', '授权失败') }), s({ accountId: 'b', error: failure('CANCELED') })], 'error'],
    ['one cancelled and one fine', [s({}), s({ accountId: 'b', error: failure('CANCELED') })], 'cancelled'],
    ['all fine', [s({}), s({ accountId: 'b' })], 'success'],
    ['one running and one done', [s({ running: true }), s({ accountId: 'b' })], 'syncing'],
    ['every running one cancelling', [s({ running: true, cancelling: true }), s({ accountId: 'b' })], 'cancelling'],
    ['one cancelling and one syncing', [s({ running: true, cancelling: true }), s({ accountId: 'b', running: true })], 'syncing'],
    ['every running one starting', [s({ running: true, runId: 'pending-1' }), s({ accountId: 'b', running: true, runId: 'pending-1' })], 'starting'],
    ['one queued alone', [s({ running: true, queued: true })], 'syncing'],
  ])('%s', (_name, states, phase) => expect(combine(states)?.phase).toBe(phase));

  it('sums the numbers, keeps the latest end and the failure', () => {
    const both = combine([
      s({ saved: 3, skipped: 1, completedAt: '2026-12-21T09:00:05Z', error: failure('AUTH_FAILED', '授权失败') }),
      s({ accountId: 'b', saved: 2, hasMore: true, completedAt: '2026-12-21T09:01:00Z' }),
    ]);
    expect(both).toMatchObject({ saved: 5, skipped: 1, hasMore: true, completedAt: '2026-12-21T09:01:00Z', error: { message: '授权失败' } });
    expect(combine([s({ runId: '', completedAt: '' })])).toBeNull();
  });

  it('knows the last-synced time only when every account has one', () => {
    expect(lastSyncedOf(['2026-12-21T09:00:00Z', '2026-12-20T09:00:00Z'])).toBe('2026-12-20T09:00:00Z');
    expect(lastSyncedOf(['2026-12-21T09:00:00Z', ''])).toBe('');
    expect(lastSyncedOf([])).toBe('');
  });
});

describe('the status line', () => {
  const line = (states: SyncStatus[], refreshing = false) => statusPieces(combine(states)!, refreshing).join('');
  it.each([
    ['refreshing the list', [s({})], true, '正在更新邮件列表…'],
    ['starting', [s({ running: true, runId: 'pending-1' })], false, '正在启动同步…'],
    ['cancelling', [s({ running: true, cancelling: true })], false, '正在取消同步，已保存的邮件会保留。'],
    ['several accounts', [s({ running: true }), s({ accountId: 'b' }), s({ accountId: 'c', running: true })], false, '正在同步 3 个邮箱 · 1 个已完成'],
    ['one account with mail so far', [s({ running: true, saved: 4, skipped: 1 })], false, '正在同步，已收取 5 封邮件…'],
    ['one account at its start', [s({ running: true })], false, '正在同步邮件，请稍候…'],
    ['cancelled', [s({ error: failure('CANCELED') })], false, '同步已取消，已保存的邮件仍保留在本地。'],
    ['a failure with its message', [s({ error: failure('AUTH_FAILED', '授权失败，请检查。') })], false, '授权失败，请检查。'],
    ['a failure without one', [s({ error: failure('STORAGE_ERROR') })], false, '同步失败，请重试。'],
    ['more remaining', [s({ saved: 50, hasMore: true })], false, '已保存 50 封新邮件，可继续同步剩余邮件。'],
    ['nothing new', [s({})], false, '同步完成，邮件已是最新。'],
    ['saved and skipped', [s({ saved: 7, skipped: 2 })], false, '同步完成，已保存 7 封新邮件，2 封仅保存基本信息。'],
    ['saved only', [s({ saved: 7 })], false, '同步完成，已保存 7 封新邮件。'],
  ])('%s', (_name, states, refreshing, text) => expect(line(states, refreshing)).toBe(text));
});

describe('finished runs', () => {
  it('reports each run once, and never one still running', () => {
    const seen = new Set<string>();
    expect(newlyFinished([s({}), s({ accountId: 'b', running: true, completedAt: '' })], seen)).toHaveLength(1);
    expect(newlyFinished([s({})], seen)).toHaveLength(0);
    expect(newlyFinished([s({ runId: '2026-12-21T10:00:00Z' })], seen)).toHaveLength(1);
  });
});
