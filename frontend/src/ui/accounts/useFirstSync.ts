// After a new account is saved: the list is refreshed while its first sync
// runs and once more when it ends, so the new mail shows as it arrives.
import { useCallback, useEffect, useRef } from 'react';
import type { AccountManagerApi } from '../../bridge/accountManager';

const kPollMs = 1000;
// A first sync receives at most the 50 latest messages; past this the sync line takes over.
const kMaxPolls = 300;

export function useFirstSync(manager: AccountManagerApi | null, refresh: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latestRefresh = useRef(refresh);
  latestRefresh.current = refresh;

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const watch = useCallback(
    (accountId: string) => {
      if (!manager) return;
      if (timer.current) clearTimeout(timer.current);
      let polls = 0;
      // Chained after each answer, never overlapping.
      const step = () => {
        timer.current = setTimeout(async () => {
          polls += 1;
          let running = false;
          try {
            running = await manager.SyncRunning(accountId);
          } catch {
            running = false;
          }
          latestRefresh.current();
          if (running && polls < kMaxPolls) step();
        }, kPollMs);
      };
      step();
    },
    [manager],
  );

  return { watch };
}
