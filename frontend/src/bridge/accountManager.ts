// The part of the AccountManager object the workspace calls: content
// completion for messages stored in an older form. Failures keep their message.
import type { Message, MessageKey } from '../mail/types';
import { openEnvelope } from './envelope';
import type { Transport } from './transport';

export interface AccountManagerApi {
  RefreshContent(key: MessageKey): Promise<Message>;
}

export function bridgedAccountManager(transport: Transport): AccountManagerApi {
  return {
    async RefreshContent(key) {
      return openEnvelope(await transport.call('AccountManager', 'RefreshContent', [key])).data as Message;
    },
  };
}
