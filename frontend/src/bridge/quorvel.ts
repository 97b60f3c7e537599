// The Quorvel object as the page calls it: sign-in to a relay instance, the
// import of one or more of its accounts, and the release of a connection
// nothing was imported from. Failures keep their code and message.
import type { Account } from '../mail/types';
import { openEnvelope, openOperationResult } from './envelope';
import type { Transport } from './transport';

export interface LoginRequest {
  origin: string;
  email: string;
  password: string;
  mfaCode: string;
}

export interface Candidate {
  id: string;
  provider: string;
  email: string;
  name: string;
  ready: boolean;
  note: string;
}

export interface Catalog {
  connectionId: string;
  accounts: Candidate[];
}

export interface Selection {
  id: string;
  provider: string;
}

export interface ImportRequest {
  connectionId: string;
  password: string;
  mfaCode: string;
  accounts: Selection[];
}

export interface ImportItem {
  email: string;
  account: Account;
  error: { code: string; message: string } | null;
}

export interface QuorvelApi {
  Login(request: LoginRequest): Promise<Catalog>;
  Import(request: ImportRequest): Promise<ImportItem[]>;
  Release(connectionId: string): Promise<void>;
}

export function bridgedQuorvel(transport: Transport): QuorvelApi {
  return {
    async Login(request) {
      const catalog = (await openEnvelope(await transport.call('Quorvel', 'Login', [request])).data) as Catalog;
      return { connectionId: catalog.connectionId, accounts: catalog.accounts ?? [] };
    },
    async Import(request) {
      return ((openEnvelope(await transport.call('Quorvel', 'Import', [request])).data as ImportItem[] | null) ?? []);
    },
    async Release(connectionId) {
      openOperationResult(await transport.call('Quorvel', 'Release', [connectionId]));
    },
  };
}
