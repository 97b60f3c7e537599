import { describe, expect, it } from 'vitest';
import { bridgedAccountManager } from './accountManager';
import { BridgeError } from './errors';
import type { Transport } from './transport';

const answering = (answer: unknown): Transport => ({ carrier: 'http', call: async () => answer });
const request = { operationId: '', provider: 'gmail', email: 'a@gmail.com', name: '', secret: 'x' };

describe('AccountManager results', () => {
  it('reads an error-only result without a data member as success', async () => {
    await expect(bridgedAccountManager(answering({ error: null })).TestConnection(request)).resolves.toBeUndefined();
  });

  it('throws the failure of an error-only result with its code and message', async () => {
    const failed = bridgedAccountManager(answering({ error: { code: 'AUTH_FAILED', message: '用户名或密码错误。' } }));
    const error = await failed.TestConnection(request).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect([(error as BridgeError).code, (error as BridgeError).message]).toEqual(['AUTH_FAILED', '用户名或密码错误。']);
  });

  it('still refuses an answer that is no result at all', async () => {
    await expect(bridgedAccountManager(answering({ nothing: 1 })).CancelOperation('x')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
  });
});
