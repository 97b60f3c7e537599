// The synchronisation status as the page knows it: polled (see StatusPoller);
// runs that end refresh the list (those already ended at the first read are
// the baseline); manual start and cancel with provisional states.
import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '../../bridge/errors';
import type { SyncFailure, SyncMonitorApi, SyncSnapshot, SyncStatus } from '../../bridge/synchronization';
import { StatusPoller } from '../../sync/poller';
import { kPendingRunPrefix, newlyFinished } from '../../sync/status';
import type { Account } from '../../mail/types';
import type { Notify } from '../useWorkspace';

export const kStatusUnavailable = '暂时无法获取进度，正在重试…';
export const kRefreshFailed = '同步已结束，但邮件列表刷新失败，请重试。';

export interface SyncView {
  states: SyncStatus[];
  /** The last read failed: every state is shown as unknown until a read succeeds. */
  unreachable: boolean;
  refreshing: boolean;
  refreshFailed: boolean;
  scheduleError: SyncFailure | null;
}

export interface SyncDeps {
  api: SyncMonitorApi | null;
  accounts: readonly Account[];
  /** Reads the list again; false when that failed. */
  refresh: () => Promise<boolean>;
  notify: Notify;
}

const idle: SyncView = { states: [], unreachable: false, refreshing: false, refreshFailed: false, scheduleError: null };

export function useSync({ api, accounts, refresh, notify }: SyncDeps) {
  const [view, setView] = useState<SyncView>(idle);
  const latest = useRef({ view, accounts, refresh, notify });
  latest.current = { view, accounts, refresh, notify };
  const seen = useRef(new Set<string>()).current;
  const baseline = useRef(true);

  const apply = useCallback(
    (snapshot: SyncSnapshot) => {
      const states = snapshot.states ?? [];
      setView((v) => ({ ...v, states, unreachable: false, scheduleError: snapshot.scheduleError }));
      const finished = newlyFinished(states, seen);
      if (baseline.current) {
        baseline.current = false;
        return;
      }
      if (finished.length === 0) return;
      setView((v) => ({ ...v, refreshing: true, refreshFailed: false }));
      void latest.current.refresh().then((ok) => setView((v) => ({ ...v, refreshing: false, refreshFailed: !ok })));
    },
    [seen],
  );

  useEffect(() => {
    if (!api) return;
    const poller = new StatusPoller(
      () => api.Status(),
      {
        changed: apply,
        failed: () => setView((v) => ({ ...v, unreachable: true })),
        reached: () => {
          if (latest.current.view.unreachable) setView((v) => ({ ...v, unreachable: false }));
        },
      },
      () => document.visibilityState === 'hidden',
    );
    const onVisibility = () => poller.visibilityChanged();
    document.addEventListener('visibilitychange', onVisibility);
    poller.start();
    return () => {
      poller.stop();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [api, apply]);

  const connected = useCallback(
    (accountId: string) =>
      latest.current.accounts.filter((a) => a.status === 'connected' && (accountId === '' || a.id === accountId)),
    [],
  );

  const start = useCallback(
    async (accountId: string) => {
      if (!api) return;
      const targets = connected(accountId);
      const previous = latest.current.view.states;
      const running = new Set(previous.filter((s) => s.running).map((s) => s.accountId));
      if (targets.length === 0 || targets.every((a) => running.has(a.id))) return;
      const pending = `${kPendingRunPrefix}${Date.now()}`;
      const provisional = targets
        .filter((a) => !running.has(a.id))
        .map((a): SyncStatus => ({
          runId: pending, startedAt: '', completedAt: '', queued: false, cancelling: false, accountId: a.id, running: true,
          saved: 0, skipped: 0, hasMore: false, error: null,
        }));
      setView((v) => ({ ...v, states: [...v.states.filter((s) => !provisional.some((p) => p.accountId === s.accountId)), ...provisional] }));
      try {
        apply(await api.Start(accountId));
      } catch (error) {
        setView((v) => ({ ...v, states: previous }));
        latest.current.notify(failureText(error, '无法启动同步。'));
      }
    },
    [api, connected, apply],
  );

  const cancel = useCallback(
    async (accountId: string) => {
      if (!api) return;
      const previous = latest.current.view.states;
      setView((v) => ({
        ...v,
        states: v.states.map((s) => (s.running && (accountId === '' || s.accountId === accountId) ? { ...s, cancelling: true } : s)),
      }));
      try {
        apply(await api.Cancel(accountId));
      } catch (error) {
        setView((v) => ({ ...v, states: previous }));
        latest.current.notify(failureText(error, '无法取消同步。'));
      }
    },
    [api, apply],
  );

  return { view, start, cancel };
}

export type SyncState = ReturnType<typeof useSync>;
