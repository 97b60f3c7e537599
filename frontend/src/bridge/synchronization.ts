// The Synchronization object: one snapshot of every connected account's sync
// status with the next automatic cycle, manual start and cancel, and the
// stored schedule.
import { openEnvelope } from './envelope';
import type { Transport } from './transport';

export interface SyncFailure {
  code: string;
  message: string;
}

export interface SyncStatus {
  runId: string;
  startedAt: string;
  completedAt: string;
  queued: boolean;
  cancelling: boolean;
  accountId: string;
  running: boolean;
  saved: number;
  skipped: number;
  hasMore: boolean;
  error: SyncFailure | null;
}

export interface SyncSnapshot {
  states: SyncStatus[] | null;
  nextSyncAt: string;
  scheduleError: SyncFailure | null;
}

/** The stored schedule: automatic cycles every `intervalMinutes`, and a cycle at start-up. */
export interface SyncSettings {
  automatic: boolean;
  intervalMinutes: number;
  onStartup: boolean;
}

/** The settings dialog's calls. */
export interface SyncSettingsApi {
  Settings(): Promise<SyncSettings>;
  /** Answers the settings now in force. */
  Save(settings: SyncSettings): Promise<SyncSettings>;
}

/** What starting an account's first sync needs (the account wizard). */
export interface SynchronizationApi {
  Start(accountId: string): Promise<unknown>;
}

/** Everything the status line calls. */
export interface SyncMonitorApi extends SynchronizationApi {
  Status(): Promise<SyncSnapshot>;
  /** An empty identifier starts every connected account. */
  Start(accountId: string): Promise<SyncSnapshot>;
  Cancel(accountId: string): Promise<SyncSnapshot>;
}

export function bridgedSyncSettings(transport: Transport): SyncSettingsApi {
  const call = async (method: string, args: unknown[]) =>
    openEnvelope(await transport.call('Synchronization', method, args)).data as SyncSettings;
  return {
    Settings: () => call('Settings', []),
    Save: (settings) => call('Save', [settings]),
  };
}

export function bridgedSynchronization(transport: Transport): SyncMonitorApi {
  const call = async (method: string, args: unknown[]) =>
    openEnvelope(await transport.call('Synchronization', method, args)).data as SyncSnapshot;
  return {
    Status: () => call('Status', []),
    Start: (accountId) => call('Start', [accountId]),
    Cancel: (accountId) => call('Cancel', [accountId]),
  };
}
