// What the wizard sends: the request of a password service or of the custom
// form, checked in the page first, then the connect followed by the account's
// first synchronisation.
import type { AccountManagerApi } from '../../bridge/accountManager';
import { BridgeError } from '../../bridge/errors';
import type { SynchronizationApi } from '../../bridge/synchronization';
import type { Account } from '../../mail/types';
import { type ConnectRequest, type CustomForm, customRequest } from './customServer';
import { checkIdentity, checkSecret } from './secrets';

export type Prepared = { ok: true; request: Omit<ConnectRequest, 'operationId'> } | { ok: false; message: string };

export interface PasswordForm {
  email: string;
  name: string;
  secret: string;
}

export function passwordRequest(service: string, form: PasswordForm): Prepared {
  const secret = checkSecret(service, form.secret);
  if (!secret.ok) return secret;
  const identity = checkIdentity(form.email, form.name);
  if (identity) return { ok: false, message: identity };
  return { ok: true, request: { provider: service, email: form.email.trim(), name: form.name.trim(), secret: secret.secret } };
}

export function customPrepared(form: CustomForm): Prepared {
  const identity = checkIdentity(form.email, form.name);
  if (identity) return { ok: false, message: identity };
  if ([...form.serviceName.trim()].length > 40) return { ok: false, message: '服务商名称不能超过 40 个字。' };
  return customRequest(form);
}

/**
 * Starts the new account's first run: with the Synchronization object, or
 * where that is not offered, with the account's own sync. Resolves whether a
 * run was started.
 */
export async function startFirstSync(
  account: Account,
  sync: SynchronizationApi | null,
  manager: AccountManagerApi,
): Promise<boolean> {
  if (sync) {
    try {
      await sync.Start(account.id);
      return true;
    } catch {
      // Falls through to the account's own sync below.
    }
  }
  try {
    await manager.StartSync(account.id);
    return true;
  } catch (error) {
    // A run already under way for the account counts as started.
    return error instanceof BridgeError && error.code === 'BUSY';
  }
}
