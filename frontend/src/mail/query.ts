// In-memory message queries with the local store's semantics: scope filter,
// "to:" recipient search, ordering, paging and the navigation counts.
// The browser preview runs on these; they hold no state of their own.
import type { Counts, ListRequest, Message, Page } from './types';

/** A message as kept in memory, with the derived columns the store keeps beside it. */
export interface StoredMessage {
  message: Message;
  searchText: string;
}

const asciiUpper = /[A-Z]/g;

/** Folds ASCII letters only, as the database's lower() does. */
export function asciiLower(text: string): string {
  return text.replace(asciiUpper, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

// Unicode white space, including U+00A0 and U+3000.
const edgeSpace = /^[\s\u00a0\u3000\u2000-\u200a\u2028\u2029\u202f\u205f\ufeff]+|[\s\u00a0\u3000\u2000-\u200a\u2028\u2029\u202f\u205f\ufeff]+$/g;

export function trimUnicode(text: string): string {
  return text.replace(edgeSpace, '');
}

/** The search text the store derives for rows it was seeded with. */
export function seedSearchText(message: Message): string {
  return asciiLower(
    [message.subject, message.sender, message.address, JSON.stringify(message.body ?? [])].join(' '),
  );
}

export function isRecipientQuery(query: string): boolean {
  return asciiLower(query.slice(0, 3)) === 'to:';
}

export function matchesScope(row: StoredMessage, request: ListRequest): boolean {
  const m = row.message;
  if (request.accountId && m.accountId !== request.accountId) return false;
  if (isRecipientQuery(request.query)) {
    const wanted = trimUnicode(request.query.slice(3)).toLowerCase();
    if (!(m.recipients ?? []).some((r) => r.toLowerCase() === wanted)) return false;
  } else if (request.query && !row.searchText.includes(asciiLower(request.query))) {
    return false;
  }
  if (request.folder === 'starred') {
    if (!m.starred || m.folder === 'trash') return false;
  } else if (request.folder && m.folder !== request.folder) {
    return false;
  }
  if (request.category && request.category !== '全部' && m.category !== request.category) return false;
  if (request.filter === 'unread' && !m.unread) return false;
  if (request.filter === 'attachments' && !(m.attachments && m.attachments.length > 0)) return false;
  return true;
}

function textOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareMessages(a: Message, b: Message, ascending: boolean): number {
  const byTime = textOrder(a.receivedAt, b.receivedAt);
  if (byTime !== 0) return ascending ? byTime : -byTime;
  return textOrder(a.accountId, b.accountId) || textOrder(a.id, b.id);
}

/** A list row carries no body, HTML or inline images, like the store's summaries. */
function listRow(m: Message): Message {
  return { ...m, body: [], htmlBody: '', inlineImages: null };
}

export function listMessages(rows: readonly StoredMessage[], request: ListRequest): Page {
  const matching = rows.filter((r) => matchesScope(r, request)).map((r) => r.message);
  matching.sort((a, b) => compareMessages(a, b, request.ascending));
  const window = matching.slice(request.offset, request.offset + request.limit + 1);
  const hasMore = window.length > request.limit;
  return {
    items: window.slice(0, request.limit).map(listRow),
    hasMore,
    total: matching.length,
  };
}

function bump(map: Record<string, number>, key: string, n: number): void {
  map[key] = (map[key] ?? 0) + n;
}

export function countMessages(rows: readonly StoredMessage[], request: ListRequest): Counts {
  const counts: Counts = {
    inboxUnread: 0,
    scopedUnread: 0,
    scopedTotal: 0,
    folders: {},
    accountUnread: {},
    categories: {},
  };
  for (const { message: m } of rows) {
    bump(counts.folders, m.folder, 1);
    const starredOutsideTrash = m.starred && m.folder !== 'trash';
    if (starredOutsideTrash) bump(counts.folders, 'starred', 1);
    if (m.folder === 'inbox' && m.unread) {
      counts.inboxUnread += 1;
      bump(counts.accountUnread, m.accountId, 1);
    }
    const folderInScope =
      !request.folder || request.folder === m.folder || (request.folder === 'starred' && starredOutsideTrash);
    if (!folderInScope || (request.accountId && request.accountId !== m.accountId)) continue;
    counts.scopedTotal += 1;
    bump(counts.categories, m.category, 1);
    if (m.unread) counts.scopedUnread += 1;
  }
  return counts;
}
