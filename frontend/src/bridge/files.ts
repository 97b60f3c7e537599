// The Files object: a message's attachment files, download jobs with their
// progress, opening, saving and picking local files for a draft. Its failures
// keep only their message, as the user sees them.
import type { MessageKey } from '../mail/types';
import { openEnvelope, openOperationResult } from './envelope';
import type { Transport } from './transport';

export interface AttachmentFile {
  id: string;
  name: string;
  type: string;
  bytes: number;
  cached: boolean;
  encoding?: string;
}

export interface FileKey {
  message: MessageKey;
  id: string;
}

export interface FileStatus {
  id: string;
  running: boolean;
  current: number;
  total: number;
  error: { code: string; message: string } | null;
}

export interface FilesApi {
  List(key: MessageKey): Promise<AttachmentFile[]>;
  Download(key: FileKey): Promise<FileStatus>;
  Status(jobId: string): Promise<FileStatus>;
  Cancel(jobId: string): Promise<void>;
  SaveAs(key: FileKey): Promise<FileStatus>;
  Open(key: FileKey): Promise<void>;
  Pick(key: MessageKey): Promise<AttachmentFile[]>;
}

export function bridgedFiles(transport: Transport): FilesApi {
  const call = async (method: string, argument: unknown) =>
    openEnvelope(await transport.call('Files', method, [argument])).data;
  const files = (data: unknown) => (Array.isArray(data) ? (data as AttachmentFile[]) : []);
  return {
    List: async (key) => files(await call('List', key)),
    Download: async (key) => (await call('Download', key)) as FileStatus,
    Status: async (jobId) => (await call('Status', jobId)) as FileStatus,
    Cancel: async (jobId) => openOperationResult(await transport.call('Files', 'Cancel', [jobId])),
    SaveAs: async (key) => (await call('SaveAs', key)) as FileStatus,
    Open: async (key) => openOperationResult(await transport.call('Files', 'Open', [key])),
    Pick: async (key) => files(await call('Pick', key)),
  };
}
