// Records exchanged with the back end's Mailbox object, in their JSON form.
// Optional members are those the back end leaves out when empty.

export interface MessageKey {
  accountId: string;
  id: string;
}

export interface Account {
  id: string;
  provider: string;
  name: string;
  email: string;
  subtitle: string;
  status: string;
  lastSyncedAt: string;
  sourceId?: string;
  sourceOrigin?: string;
  serviceName?: string;
  receiveProtocol?: string;
}

export interface AttachmentLine {
  name: string;
  size: string;
  type: string;
}

export interface InlineImage {
  cid: string;
  dataUrl: string;
}

export interface ReplyHeaders {
  messageId: string;
  replyTo: string;
  references: string[] | null;
}

export type StoredFolder = 'inbox' | 'archive' | 'trash' | 'sent' | 'drafts';
export type ListFolder = '' | StoredFolder | 'starred';

export interface Message {
  recipients?: string[];
  replyHeaders?: ReplyHeaders;
  deliveryState?: string;
  id: string;
  accountId: string;
  sender: string;
  address: string;
  initials: string;
  color: string;
  subject: string;
  preview: string;
  receivedAt: string;
  unread: boolean;
  starred: boolean;
  folder: string;
  category: string;
  body: string[] | null;
  htmlBody: string;
  inlineImages: InlineImage[] | null;
  contentVersion: number;
  attachments: AttachmentLine[] | null;
}

export interface ListRequest {
  folder: ListFolder;
  category: string;
  filter: string;
  ascending: boolean;
  query: string;
  accountId: string;
  offset: number;
  limit: number;
}

export interface Page {
  items: Message[];
  hasMore: boolean;
  total: number;
}

export interface Counts {
  inboxUnread: number;
  scopedUnread: number;
  scopedTotal: number;
  folders: Record<string, number>;
  accountUnread: Record<string, number>;
  categories: Record<string, number>;
}

export interface UpdateRequest {
  key: MessageKey;
  unread?: boolean | null;
  starred?: boolean | null;
  folder?: 'inbox' | 'archive' | 'trash' | null;
}

export interface ImageRequest {
  key: MessageKey;
  source: string;
}

export interface AccountsResult {
  accounts: Account[];
  mode: string;
}

/** The page's own identifier of a message: account and message id joined by "/". */
export function messageRef(key: MessageKey): string {
  return `${key.accountId}/${key.id}`;
}
