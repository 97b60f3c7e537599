// The sidebar's synchronisation line for the accounts in scope: progress and
// outcomes while this session knows of runs, else the last-synced time.
import { fullTime } from '../../mail/labels';
import type { Account } from '../../mail/types';
import type { Params } from '../../i18n/translate';
import { combine, lastSyncedOf, type Piece, single, statusPieces } from '../../sync/status';
import { kRefreshFailed, kStatusUnavailable, type SyncView } from './useSync';

export type SyncLine = { text: string; params?: Params } | { pieces: Piece[] };

/** The line when no run is known: the oldest last-synced time of the connected accounts. */
export function lastSyncedLine(accounts: readonly Account[]): SyncLine {
  const connected = accounts.filter((a) => a.status === 'connected');
  if (connected.length === 0) return { text: '尚未连接邮箱' };
  const oldest = lastSyncedOf(connected.map((a) => a.lastSyncedAt));
  if (oldest === '') return { text: '尚未同步' };
  return { text: '上次同步 {time}', params: { time: fullTime(oldest) } };
}

export function syncLine(view: SyncView, accounts: readonly Account[], scopeAccount: string): { line: SyncLine; running: boolean } {
  const inScope = accounts.filter((a) => a.status === 'connected' && (scopeAccount === '' || a.id === scopeAccount));
  if (view.unreachable) return { line: { text: kStatusUnavailable }, running: false };
  const ids = new Set(inScope.map((a) => a.id));
  const states = view.states.filter((s) => ids.has(s.accountId));
  const state = scopeAccount !== '' && states.length === 1 ? single(states[0]) : combine(states);
  if (!state) return { line: lastSyncedLine(inScope), running: false };
  if (view.refreshFailed && !state.running && !view.refreshing) return { line: { text: kRefreshFailed }, running: false };
  return { line: { pieces: statusPieces(state, view.refreshing) }, running: state.running };
}
