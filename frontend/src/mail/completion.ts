// Which messages the page completes from the server: those stored before the
// current content model (content version 0) under a server-side identifier.
import type { Message } from './types';

const serverIdentifier = /^(?:inbox-\d+-\d+|remote-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})$/;

export function needsCompletion(message: Pick<Message, 'id' | 'contentVersion'>): boolean {
  return message.contentVersion === 0 && serverIdentifier.test(message.id);
}
