// The Microsoft object as the page calls it: a browser sign-in job started
// under a caller-chosen operation id, polled, opened again and cancelled.
import type { Account } from '../mail/types';
import { BridgeError } from './errors';
import { openEnvelope, openOperationResult } from './envelope';
import type { Transport } from './transport';

export type MicrosoftStage = 'waiting' | 'connecting' | 'finished';

export interface MicrosoftStatus {
  id: string;
  running: boolean;
  stage: MicrosoftStage | '';
  /** The connected account once the job finished successfully. */
  account: Account | null;
  /** Why the job ended without an account. */
  error: BridgeError | null;
}

export interface MicrosoftRequest {
  operationId: string;
  email: string;
  name: string;
}

export interface MicrosoftApi {
  Start(request: MicrosoftRequest): Promise<MicrosoftStatus>;
  Status(operationId: string): Promise<MicrosoftStatus>;
  OpenBrowser(operationId: string): Promise<void>;
  Cancel(operationId: string): Promise<void>;
}

/** A status record as the back end sends it, read defensively. */
export function readStatus(data: unknown): MicrosoftStatus {
  const record = (typeof data === 'object' && data !== null ? data : {}) as Record<string, unknown>;
  const stage = record.stage === 'waiting' || record.stage === 'connecting' || record.stage === 'finished'
    ? record.stage : '';
  const account = record.account as Account | null | undefined;
  const failure = record.error as { code?: unknown; message?: unknown } | null | undefined;
  return {
    id: typeof record.id === 'string' ? record.id : '',
    running: record.running === true,
    stage,
    account: account && typeof account.id === 'string' && account.id !== '' ? account : null,
    error: failure && typeof failure === 'object'
      ? new BridgeError(typeof failure.code === 'string' ? failure.code : 'UNKNOWN',
        typeof failure.message === 'string' ? failure.message : '')
      : null,
  };
}

export function bridgedMicrosoft(transport: Transport): MicrosoftApi {
  const call = async (method: string, args: unknown[]) =>
    readStatus(openEnvelope(await transport.call('Microsoft', method, args)).data);
  const operation = async (method: string, args: unknown[]) =>
    openOperationResult(await transport.call('Microsoft', method, args));
  return {
    Start: (request) => call('Start', [request]),
    Status: (operationId) => call('Status', [operationId]),
    OpenBrowser: (operationId) => operation('OpenBrowser', [operationId]),
    Cancel: (operationId) => operation('Cancel', [operationId]),
  };
}
