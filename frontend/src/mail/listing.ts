// Paging of the message list: the scope, page requests, merging of pages
// without duplicates, refresh to the depth already shown, and load generations.
import type { MailboxApi } from '../bridge/objects';
import type { Account, AccountsResult, Counts, ListFolder, ListRequest, Message, Page } from './types';
import { messageRef } from './types';

export interface ListScope {
  accountId: string;
  folder: ListFolder;
  category: string;
  filter: 'all' | 'unread' | 'attachments';
  ascending: boolean;
  query: string;
}

export const kPageSize = 100;
export const kQueryDelayMs = 120;

export const initialScope: ListScope = {
  accountId: '',
  folder: 'inbox',
  category: '',
  filter: 'all',
  ascending: false,
  query: '',
};

export function requestFor(scope: ListScope, offset: number): ListRequest {
  return {
    folder: scope.folder,
    category: scope.category,
    filter: scope.filter,
    ascending: scope.ascending,
    query: scope.query,
    accountId: scope.accountId,
    offset,
    limit: kPageSize,
  };
}

export function sameScope(a: ListScope, b: ListScope): boolean {
  return (
    a.accountId === b.accountId && a.folder === b.folder && a.category === b.category &&
    a.filter === b.filter && a.ascending === b.ascending && a.query === b.query
  );
}

export interface ListState {
  items: Message[];
  hasMore: boolean;
  total: number;
}

export const emptyList: ListState = { items: [], hasMore: false, total: 0 };

/** Appends a page, skipping messages already listed; more is expected only while pages bring new ones. */
export function appendPage(state: ListState, page: Page): ListState {
  const seen = new Set(state.items.map(messageRef));
  const fresh: Message[] = [];
  for (const item of page.items) {
    const ref = messageRef(item);
    if (seen.has(ref)) continue;
    seen.add(ref);
    fresh.push(item);
  }
  return {
    items: fresh.length ? [...state.items, ...fresh] : state.items,
    hasMore: page.hasMore && fresh.length > 0,
    total: page.total,
  };
}

export interface LoadResult {
  accounts: Account[];
  mode: string;
  list: ListState;
  counts: Counts;
  /** The first listed message read with Get, when asked for and read; null otherwise. */
  firstBody: Message | null;
}

export interface LoadOptions {
  /** A refresh passes the number of items it showed, and pages on until as many are loaded. */
  keep?: number;
  /** Whether the first listed message should be read with Get before the list is shown. */
  wantBody?: (list: ListState) => boolean;
}

export interface PendingLoad {
  /** The account list and mode, as soon as they are known: start-up decides the mode from them. */
  accounts: Promise<AccountsResult>;
  result: Promise<LoadResult>;
}

/**
 * Starts loading a scope from its first page. Accounts, List and Counts do not
 * depend on one another, so they go out together; the first message's Get
 * follows the first page without waiting for the other two.
 */
export function beginLoad(mailbox: MailboxApi, scope: ListScope, options: LoadOptions = {}): PendingLoad {
  const keep = options.keep ?? 0;
  const accounts = mailbox.Accounts();
  const counts = mailbox.Counts(requestFor(scope, 0));
  const listed = (async () => {
    let list = appendPage(emptyList, await mailbox.List(requestFor(scope, 0)));
    while (list.hasMore && list.items.length < keep) {
      list = appendPage(list, await mailbox.List(requestFor(scope, list.items.length)));
    }
    return list;
  })();
  const body = listed.then(
    async (list) => {
      const first = list.items[0];
      if (!first || !options.wantBody?.(list)) return null;
      try {
        return await mailbox.Get({ accountId: first.accountId, id: first.id });
      } catch {
        // Opening the message shows the body's own failure.
        return null;
      }
    },
    () => null,
  );
  const result = Promise.all([accounts, listed, counts, body]).then(([a, list, c, firstBody]) => ({
    accounts: a.accounts,
    mode: a.mode,
    list,
    counts: c,
    firstBody,
  }));
  return { accounts, result };
}

/** Numbers the loads so that an answer overtaken by a newer load is dropped. */
export class Generations {
  private current = 0;

  begin(): number {
    this.current += 1;
    return this.current;
  }

  /** The generation of the latest load, for work (a next page) that belongs to it. */
  latest(): number {
    return this.current;
  }

  isCurrent(generation: number): boolean {
    return generation === this.current;
  }
}

/** Runs reloads of a changed scope: at once, or 120 ms after the last change while a query is typed. */
export class ReloadScheduler {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly run: (scope: ListScope) => void,
    private readonly delayMs = kQueryDelayMs,
  ) {}

  request(scope: ListScope): void {
    this.cancel();
    if (scope.query === '') {
      this.run(scope);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.run(scope);
    }, this.delayMs);
  }

  cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}

/** Whether a message still belongs to the list's folder after a change. */
export function inFolderScope(message: Message, folder: ListFolder): boolean {
  if (folder === '') return true;
  if (folder === 'starred') return message.starred && message.folder !== 'trash';
  return message.folder === folder;
}
