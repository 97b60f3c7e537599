// Paging and merging of the list: duplicates skipped, more only while pages
// bring new items, refreshes that keep the depth shown, dropped stale loads,
// and one request per pause in typing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MailboxApi } from '../bridge/objects';
import { previewMailbox } from '../bridge/preview';
import { appendPage, beginLoad, emptyList, Generations, initialScope, ReloadScheduler, requestFor } from './listing';
import type { Account, ListRequest, Message, Page } from './types';

const item = (id: string, accountId = 'acc'): Message => ({
  id, accountId, sender: 's', address: 'a@example.org', initials: 's', color: 'sage', subject: id, preview: '',
  receivedAt: '2026-09-01T00:00:00Z', unread: false, starred: false, folder: 'inbox', category: '', body: [],
  htmlBody: '', inlineImages: null, contentVersion: 1, attachments: [],
});

const page = (items: Message[], hasMore: boolean, total = 99): Page => ({ items, hasMore, total });

describe('appendPage', () => {
  it('skips messages already listed, by account and id', () => {
    const first = appendPage(emptyList, page([item('1'), item('2')], true));
    const next = appendPage(first, page([item('2'), item('2', 'other'), item('3')], true));
    expect(next.items.map((m) => `${m.accountId}/${m.id}`)).toEqual(['acc/1', 'acc/2', 'other/2', 'acc/3']);
    expect(next.hasMore).toBe(true);
  });

  it('stops expecting more when a page brings nothing new, whatever it claims', () => {
    const first = appendPage(emptyList, page([item('1')], true));
    const stale = appendPage(first, page([item('1')], true));
    expect(stale.hasMore).toBe(false);
    expect(stale.items).toBe(first.items);
  });

  it('takes the total of the latest page', () => {
    expect(appendPage(appendPage(emptyList, page([item('1')], true, 5)), page([item('2')], false, 6)).total).toBe(6);
  });
});

/** A mailbox of n inbox messages that records the list requests it gets. */
function countingMailbox(n: number): { mailbox: MailboxApi; lists: ListRequest[] } {
  const accounts: Account[] = [];
  const messages = Array.from({ length: n }, (_, i) => ({ ...item(`m${i}`), receivedAt: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString() }));
  const mailbox = previewMailbox({ accounts, messages });
  const lists: ListRequest[] = [];
  return {
    lists,
    mailbox: {
      ...mailbox,
      List: (request) => {
        lists.push(request);
        return mailbox.List(request);
      },
    },
  };
}

describe('beginLoad paging', () => {
  it('loads the first page of 100 with the counts', async () => {
    const { mailbox, lists } = countingMailbox(250);
    const result = await beginLoad(mailbox, initialScope).result;
    expect(result.list.items).toHaveLength(100);
    expect(result.list.hasMore).toBe(true);
    expect(result.list.total).toBe(250);
    expect(result.counts.scopedTotal).toBe(250);
    expect(lists.map((r) => [r.offset, r.limit])).toEqual([[0, 100]]);
  });

  it('a refresh pages on until it shows at least as many as before', async () => {
    const { mailbox, lists } = countingMailbox(250);
    const result = await beginLoad(mailbox, initialScope, { keep: 150 }).result;
    expect(lists.map((r) => r.offset)).toEqual([0, 100]);
    expect(result.list.items).toHaveLength(200);
    expect(new Set(result.list.items.map((m) => m.id)).size).toBe(200);
  });

  it('a refresh stops when no more exist', async () => {
    const { mailbox, lists } = countingMailbox(120);
    const result = await beginLoad(mailbox, initialScope, { keep: 500 }).result;
    expect(lists.map((r) => r.offset)).toEqual([0, 100]);
    expect(result.list).toMatchObject({ hasMore: false, total: 120 });
    expect(result.list.items).toHaveLength(120);
  });

  it('sends the scope in every request', () => {
    const scope = { ...initialScope, folder: 'archive' as const, filter: 'unread' as const, query: 'to:x@example.org', ascending: true, accountId: 'acc', category: '工作' };
    expect(requestFor(scope, 200)).toEqual({
      folder: 'archive', category: '工作', filter: 'unread', ascending: true, query: 'to:x@example.org', accountId: 'acc', offset: 200, limit: 100,
    });
  });
});

describe('Generations', () => {
  it('only the latest load is current', () => {
    const generations = new Generations();
    const first = generations.begin();
    const second = generations.begin();
    expect(generations.isCurrent(first)).toBe(false);
    expect(generations.isCurrent(second)).toBe(true);
    expect(generations.latest()).toBe(second);
  });
});

describe('ReloadScheduler', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('issues one reload 120 ms after the last key stroke of a query', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const scheduler = new ReloadScheduler(run);
    for (const query of ['设', '设计', '设计评']) {
      scheduler.request({ ...initialScope, query });
      vi.advanceTimersByTime(100);
    }
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(19);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(run.mock.calls[0][0].query).toBe('设计评');
  });

  it('reloads at once without a query, dropping a pending query reload', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const scheduler = new ReloadScheduler(run);
    scheduler.request({ ...initialScope, query: 'x' });
    scheduler.request({ ...initialScope, folder: 'sent' });
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500);
    expect(run).toHaveBeenCalledTimes(1);
    expect(run.mock.calls[0][0].folder).toBe('sent');
  });
});
