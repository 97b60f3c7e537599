// Completing an open message stored in the older form: its content is asked
// from the server once per message and session, or again when the user asks.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountManagerApi } from '../bridge/accountManager';
import { needsCompletion } from '../mail/completion';
import { type Message, messageRef } from '../mail/types';

export type CompletionPhase = 'idle' | 'running' | 'failed';

export function useContentCompletion(api: AccountManagerApi | null, open: Message | null, adopt: (message: Message) => void) {
  const [phase, setPhase] = useState<{ ref: string; phase: CompletionPhase }>({ ref: '', phase: 'idle' });
  const asked = useRef(new Set<string>()).current;
  const latest = useRef({ open, adopt });
  latest.current = { open, adopt };

  const complete = useCallback(
    async (message: Message) => {
      if (!api) return;
      const ref = messageRef(message);
      asked.add(ref);
      setPhase({ ref, phase: 'running' });
      try {
        const refreshed = await api.RefreshContent({ accountId: message.accountId, id: message.id });
        latest.current.adopt(refreshed);
        setPhase((p) => (p.ref === ref ? { ref, phase: 'idle' } : p));
      } catch {
        setPhase((p) => (p.ref === ref ? { ref, phase: 'failed' } : p));
      }
    },
    [api, asked],
  );

  const ref = open ? messageRef(open) : '';
  useEffect(() => {
    const message = latest.current.open;
    if (!api || !message || asked.has(ref) || !needsCompletion(message)) return;
    void complete(message);
  }, [api, ref, asked, complete]);

  const retry = useCallback(() => {
    const message = latest.current.open;
    if (message) void complete(message);
  }, [complete]);

  return { phase: phase.ref === ref ? phase.phase : 'idle', retry };
}
