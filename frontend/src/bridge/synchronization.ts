// The Synchronization object's start of a run for one account.
import { openEnvelope } from './envelope';
import type { Transport } from './transport';

export interface SynchronizationApi {
  Start(accountId: string): Promise<void>;
}

export function bridgedSynchronization(transport: Transport): SynchronizationApi {
  return {
    async Start(accountId) {
      openEnvelope(await transport.call('Synchronization', 'Start', [accountId]));
    },
  };
}
