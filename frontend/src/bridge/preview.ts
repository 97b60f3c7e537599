// The browser preview's mailbox: the demo accounts and messages in memory,
// listed, counted and changed with the local store's rules. Nothing leaves the page.
import demo from '../data/demo.json';
import type { Account, Message, UpdateRequest } from '../mail/types';
import { countMessages, listMessages, seedSearchText, type StoredMessage } from '../mail/query';
import { validCountsRequest, validListRequest, validMessageKey, validUpdate } from '../mail/validate';
import { BridgeError } from './errors';
import type { MailboxApi } from './objects';
import type { OutgoingApi } from './outgoing';
import { previewOutgoing } from './previewOutgoing';

const invalid = () => new BridgeError('INVALID_ARGUMENT', '邮件操作参数无效。');
const notFound = () => new BridgeError('NOT_FOUND', '找不到此账户中的邮件。');

interface DemoData {
  accounts: Account[];
  messages: Partial<Message>[];
}

function fromSeed(seed: Partial<Message>): Message {
  return {
    htmlBody: '',
    inlineImages: null,
    contentVersion: 0,
    ...seed,
  } as Message;
}

/** The browser preview's back end: the demo mailbox and a composer over the same messages. */
export function previewBackEnd(data: DemoData = demo as DemoData): { mailbox: MailboxApi; outgoing: OutgoingApi } {
  const mailbox = previewMailbox(data);
  return { mailbox, outgoing: previewOutgoing(mailbox.rows, mailbox.accounts) };
}

export function previewMailbox(data: DemoData = demo as DemoData): MailboxApi & { rows: StoredMessage[]; accounts: Account[] } {
  const accounts = structuredClone(data.accounts).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const rows: StoredMessage[] = structuredClone(data.messages).map((seed) => {
    const message = fromSeed(seed);
    return { message, searchText: seedSearchText(message) };
  });
  const find = (accountId: string, id: string) =>
    rows.find((r) => r.message.accountId === accountId && r.message.id === id);

  return {
    rows,
    accounts,
    async Accounts() {
      return { accounts: structuredClone(accounts), mode: 'browser-preview' };
    },
    async List(request) {
      if (!validListRequest(request)) throw invalid();
      return structuredClone(listMessages(rows, request));
    },
    async Counts(request) {
      if (!validCountsRequest(request)) throw invalid();
      return countMessages(rows, request);
    },
    async Get(key) {
      if (!validMessageKey(key)) throw invalid();
      const row = find(key.accountId, key.id);
      if (!row) throw notFound();
      return structuredClone(row.message);
    },
    async Update(request: UpdateRequest) {
      if (!validUpdate(request)) throw invalid();
      const row = find(request.key.accountId, request.key.id);
      if (!row) throw notFound();
      if (typeof request.unread === 'boolean') row.message.unread = request.unread;
      if (typeof request.starred === 'boolean') row.message.starred = request.starred;
      if (typeof request.folder === 'string') row.message.folder = request.folder;
      return structuredClone(row.message);
    },
    async LoadImage() {
      throw new BridgeError('PREVIEW', '请在桌面客户端中连接真实邮箱，浏览器仅供界面预览。');
    },
  };
}
