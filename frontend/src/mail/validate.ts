// Request checks of the mailbox service, applied by the in-memory preview so
// that it refuses what the back end refuses.
import type { ListRequest, MessageKey, UpdateRequest } from './types';
import { asciiLower } from './query';

const keyPattern = /^[A-Za-z0-9][A-Za-z0-9_-]{0,79}$/;
const listFolders = new Set(['', 'inbox', 'sent', 'drafts', 'archive', 'starred', 'trash']);
const filters = new Set(['', 'all', 'unread', 'attachments']);
const categories = new Set(['', '全部', '工作', '生活', '订阅']);
const updateFolders = new Set(['inbox', 'archive', 'trash']);

export const validKey = (text: unknown): boolean => typeof text === 'string' && keyPattern.test(text);

export function validMessageKey(key: MessageKey | undefined): boolean {
  return !!key && validKey(key.accountId) && validKey(key.id);
}

export function validCountsRequest(r: ListRequest): boolean {
  return (
    listFolders.has(r.folder) &&
    filters.has(r.filter) &&
    categories.has(r.category) &&
    (r.accountId === '' || validKey(r.accountId))
  );
}

export function validListRequest(r: ListRequest): boolean {
  if (!validCountsRequest(r)) return false;
  const characters = [...r.query].length;
  const bound = asciiLower(r.query.slice(0, 3)) === 'to:' ? 257 : 200;
  return (
    characters <= bound &&
    Number.isInteger(r.limit) && r.limit >= 1 && r.limit <= 100 &&
    Number.isInteger(r.offset) && r.offset >= 0 && r.offset <= 100000
  );
}

export function validUpdate(r: UpdateRequest): boolean {
  if (!validMessageKey(r.key)) return false;
  const present = (v: unknown) => v !== undefined && v !== null;
  if (!present(r.unread) && !present(r.starred) && !present(r.folder)) return false;
  return !present(r.folder) || updateFolders.has(r.folder as string);
}
