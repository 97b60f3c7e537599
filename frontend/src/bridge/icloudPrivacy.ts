// The ICloudPrivacy object: an iCloud account's web session (status, saving a
// pasted session, forgetting it) and its hidden addresses (list, create,
// deactivate, reactivate). Failures keep their code and message.
import { openEnvelope, openOperationResult } from './envelope';
import type { Transport } from './transport';

export interface ICloudStatus {
  configured: boolean;
  host: string;
  appleId: string;
}

export interface ICloudAlias {
  email: string;
  anonymousId: string;
  label: string;
  active: boolean;
}

export interface ICloudSessionRequest {
  accountId: string;
  host: string;
  appleId: string;
  cookieText: string;
}

export type ICloudAction = 'create' | 'deactivate' | 'reactivate';

export interface ICloudActionRequest {
  accountId: string;
  action: ICloudAction;
  anonymousId: string;
  label: string;
}

export interface ICloudPrivacyApi {
  Status(accountId: string): Promise<ICloudStatus>;
  Connect(request: ICloudSessionRequest): Promise<void>;
  Forget(accountId: string): Promise<void>;
  Aliases(accountId: string): Promise<ICloudAlias[]>;
  Change(request: ICloudActionRequest): Promise<void>;
}

export function bridgedICloudPrivacy(transport: Transport): ICloudPrivacyApi {
  const call = async (method: string, args: unknown[]) =>
    openEnvelope(await transport.call('ICloudPrivacy', method, args));
  const operation = async (method: string, args: unknown[]) =>
    openOperationResult(await transport.call('ICloudPrivacy', method, args));
  return {
    async Status(accountId) {
      return (await call('Status', [accountId])).data as ICloudStatus;
    },
    Connect: (request) => operation('Connect', [request]),
    Forget: (accountId) => operation('Forget', [accountId]),
    async Aliases(accountId) {
      return ((await call('Aliases', [accountId])).data as ICloudAlias[] | null) ?? [];
    },
    Change: (request) => operation('Change', [request]),
  };
}
