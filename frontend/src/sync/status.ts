// What the sync status line says: each account's phase, the combined state of
// all connected accounts, and the line's text assembled from its pieces.
import type { SyncFailure, SyncStatus } from '../bridge/synchronization';

export type SyncPhase = 'starting' | 'queued' | 'syncing' | 'cancelling' | 'cancelled' | 'error' | 'success';

/** A status shown before the back end answered a start: the run is about to begin. */
export const kPendingRunPrefix = 'pending-';

export function phaseOf(status: SyncStatus): SyncPhase {
  if (status.running) {
    if (status.runId.startsWith(kPendingRunPrefix)) return 'starting';
    if (status.cancelling) return 'cancelling';
    if (status.queued) return 'queued';
    return 'syncing';
  }
  if (status.error) return status.error.code === 'CANCELED' ? 'cancelled' : 'error';
  return 'success';
}

export interface CombinedSync {
  phase: SyncPhase;
  running: boolean;
  saved: number;
  skipped: number;
  hasMore: boolean;
  error: SyncFailure | null;
  /** Accounts taking part, and those of them that have finished. */
  accounts: number;
  finished: number;
  /** The latest end of a run; "" when none ended. */
  completedAt: string;
}

/** The state of several accounts as one; null when none of them has a status. */
export function combine(states: readonly SyncStatus[]): CombinedSync | null {
  const known = states.filter((s) => s.runId !== '' || s.running);
  if (known.length === 0) return null;
  const running = known.filter((s) => s.running);
  let phase: SyncPhase;
  if (running.length > 0) {
    const phases = new Set(running.map(phaseOf));
    phase = phases.size === 1 && (phases.has('starting') || phases.has('cancelling')) ? [...phases][0] : 'syncing';
  } else if (known.some((s) => phaseOf(s) === 'error')) {
    phase = 'error';
  } else if (known.some((s) => phaseOf(s) === 'cancelled')) {
    phase = 'cancelled';
  } else {
    phase = 'success';
  }
  const failed = known.find((s) => phaseOf(s) === 'error');
  return {
    phase,
    running: running.length > 0,
    saved: known.reduce((n, s) => n + s.saved, 0),
    skipped: known.reduce((n, s) => n + s.skipped, 0),
    hasMore: known.some((s) => s.hasMore),
    error: failed?.error ?? null,
    accounts: known.length,
    finished: known.length - running.length,
    completedAt: known.map((s) => s.completedAt).sort().at(-1) ?? '',
  };
}

/** A piece of the line: text to translate, or a number as it is. */
export type Piece = string | number;

/** The line for a phase; `refreshing` while the list is read again after a run. */
export function statusPieces(state: CombinedSync, refreshing: boolean): Piece[] {
  if (refreshing) return ['正在更新邮件列表…'];
  switch (state.phase) {
    case 'starting':
      return ['正在启动同步…'];
    case 'queued':
      return ['正在等待其他邮箱同步…'];
    case 'cancelling':
      return ['正在取消同步，已保存的邮件会保留。'];
    case 'syncing':
      if (state.accounts > 1) return ['正在同步 ', state.accounts, ' 个邮箱 · ', state.finished, ' 个已完成'];
      if (state.saved + state.skipped > 0) return ['正在同步，已收取 ', state.saved + state.skipped, ' 封邮件…'];
      return ['正在同步邮件，请稍候…'];
    case 'cancelled':
      return ['同步已取消，已保存的邮件仍保留在本地。'];
    case 'error':
      return [state.error?.message || '同步失败，请重试。'];
    case 'success':
      if (state.hasMore) return ['已保存 ', state.saved, ' 封新邮件，可继续同步剩余邮件。'];
      if (state.saved === 0 && state.skipped === 0) return ['同步完成，邮件已是最新。'];
      return [
        '同步完成，已保存 ', state.saved, ' 封新邮件',
        ...(state.skipped > 0 ? ['，', state.skipped, ' 封仅保存基本信息'] : []),
        '。',
      ];
  }
}

/** The oldest last-synced time of the accounts, known only when every one has synced. */
export function lastSyncedOf(times: readonly string[]): string {
  if (times.length === 0 || times.some((t) => t === '')) return '';
  return [...times].sort()[0];
}

/** Runs that ended and were not seen ending before; `seen` learns them. */
export function newlyFinished(states: readonly SyncStatus[], seen: Set<string>): SyncStatus[] {
  const fresh: SyncStatus[] = [];
  for (const s of states) {
    if (s.running || s.completedAt === '' || s.runId === '') continue;
    const key = `${s.accountId}/${s.runId}`;
    if (seen.has(key)) continue;
    seen.add(key);
    fresh.push(s);
  }
  return fresh;
}

/** One account's state as the line shows it: its own phase, queued included. */
export function single(status: SyncStatus): CombinedSync | null {
  const state = combine([status]);
  return state && { ...state, phase: phaseOf(status) };
}
