// The Storage object: the data directory's figures, automatic cleaning
// settings, cleaning by kind, and moving the data through a restart.
import { openEnvelope, openOperationResult } from './envelope';
import type { Transport } from './transport';

export interface StorageSettings {
  automatic: boolean;
  retentionDays: number;
  images: boolean;
  attachments: boolean;
  temporary: boolean;
}

export interface CacheUsage {
  imagesBytes: number;
  attachmentBytes: number;
  cleanableImages: number;
  cleanableAttachments: number;
  analysisBytes: number;
  reusableBytes: number;
}

export interface StorageSnapshot {
  directory: string;
  /** Where the next start moves the data; empty without a planned move. */
  pendingDirectory: string;
  totalBytes: number;
  temporaryBytes: number;
  diskTotal: number;
  diskFree: number;
  usage: CacheUsage;
  settings: StorageSettings;
  lastCleanedAt: string;
  notice: string;
}

export type CleanCategory = 'all' | 'images' | 'attachments' | 'temporary';

export interface CleanResult {
  releasedBytes: number;
  notice: string;
}

export interface StorageApi {
  Status(): Promise<StorageSnapshot>;
  Save(settings: StorageSettings): Promise<StorageSnapshot>;
  Clean(category: CleanCategory): Promise<CleanResult>;
  /** Asks for a folder (the desktop's picker, or the page over HTTP) and plans the move there. */
  ChooseLocation(): Promise<StorageSnapshot>;
  CancelMove(): Promise<StorageSnapshot>;
  Restart(): Promise<void>;
}

export function bridgedStorage(transport: Transport): StorageApi {
  const call = async (method: string, args: unknown[]) =>
    openEnvelope(await transport.call('Storage', method, args)).data;
  return {
    Status: async () => (await call('Status', [])) as StorageSnapshot,
    Save: async (settings) => (await call('Save', [settings])) as StorageSnapshot,
    Clean: async (category) => (await call('Clean', [category])) as CleanResult,
    ChooseLocation: async () => (await call('ChooseLocation', [])) as StorageSnapshot,
    CancelMove: async () => (await call('CancelMove', [])) as StorageSnapshot,
    async Restart() {
      openOperationResult(await transport.call('Storage', 'Restart', []));
    },
  };
}
