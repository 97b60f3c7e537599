// The AccountManager object as the page calls it: connection tests and
// connects under caller-chosen operation ids, their cancellation, the first
// sync, renaming and disconnecting, and content completion. Failures keep their message.
import type { Account, Message, MessageKey } from '../mail/types';
import type { ConnectRequest } from '../ui/accounts/customServer';
import { openEnvelope, openOperationResult } from './envelope';
import type { Transport } from './transport';

export interface AccountManagerApi {
  RefreshContent(key: MessageKey): Promise<Message>;
  TestConnection(request: ConnectRequest): Promise<void>;
  Connect(request: ConnectRequest): Promise<Account>;
  CancelOperation(operationId: string): Promise<void>;
  /** A new display name of at most 40 characters; empty falls back to the address. */
  Rename(accountId: string, name: string): Promise<void>;
  /** Removes the account's authorisation; its stored mail stays readable. */
  Disconnect(accountId: string): Promise<void>;
  StartSync(accountId: string): Promise<void>;
  /** Whether the account's sync job still runs. */
  SyncRunning(accountId: string): Promise<boolean>;
}

export function bridgedAccountManager(transport: Transport): AccountManagerApi {
  const call = async (method: string, args: unknown[]) =>
    openEnvelope(await transport.call('AccountManager', method, args));
  const operation = async (method: string, args: unknown[]) =>
    openOperationResult(await transport.call('AccountManager', method, args));
  return {
    async RefreshContent(key) {
      return (await call('RefreshContent', [key])).data as Message;
    },
    async TestConnection(request) {
      await operation('TestConnection', [request]);
    },
    async Connect(request) {
      return (await call('Connect', [request])).data as Account;
    },
    async CancelOperation(operationId) {
      await operation('CancelOperation', [operationId]);
    },
    async Rename(accountId, name) {
      await operation('Rename', [accountId, name]);
    },
    async Disconnect(accountId) {
      await operation('Disconnect', [accountId]);
    },
    async StartSync(accountId) {
      await call('StartSync', [accountId]);
    },
    async SyncRunning(accountId) {
      const status = (await call('SyncStatus', [accountId])).data as { running?: unknown } | null;
      return status?.running === true;
    },
  };
}
