// The in-memory queries follow the local store: scope filter, recipient
// search, order with its tie-breaks, paging and counts.
import { describe, expect, it } from 'vitest';
import { previewMailbox } from '../bridge/preview';
import { BridgeError } from '../bridge/errors';
import type { Account, ListRequest, Message } from './types';
import { countMessages, listMessages, seedSearchText, type StoredMessage } from './query';

const base: ListRequest = { folder: '', category: '', filter: '', ascending: false, query: '', accountId: '', offset: 0, limit: 100 };

function message(partial: Partial<Message> & { id: string }): Message {
  return {
    accountId: 'acc-a', sender: '发件人', address: 'from@example.org', initials: '发', color: 'sage', subject: '主题',
    preview: '', receivedAt: '2026-09-01T00:00:00Z', unread: false, starred: false, folder: 'inbox', category: '',
    body: ['正文'], htmlBody: '', inlineImages: null, contentVersion: 1, attachments: [], ...partial,
  };
}

const rows = (messages: Message[]): StoredMessage[] => messages.map((m) => ({ message: m, searchText: seedSearchText(m) }));
const ids = (request: Partial<ListRequest>, data: StoredMessage[]) =>
  listMessages(data, { ...base, ...request }).items.map((m) => `${m.accountId}/${m.id}`);

describe('list order', () => {
  const same = '2026-09-02T08:00:00Z';
  const data = rows([
    message({ id: 'b', accountId: 'acc-b', receivedAt: same }),
    message({ id: 'z', accountId: 'acc-a', receivedAt: same }),
    message({ id: 'a', accountId: 'acc-b', receivedAt: same }),
    message({ id: 'old', receivedAt: '2026-09-01T00:00:00Z' }),
  ]);

  it('breaks ties by account, then id, ascending in both directions', () => {
    expect(ids({}, data)).toEqual(['acc-a/z', 'acc-b/a', 'acc-b/b', 'acc-a/old']);
    expect(ids({ ascending: true }, data)).toEqual(['acc-a/old', 'acc-a/z', 'acc-b/a', 'acc-b/b']);
  });
});

describe('scope filter', () => {
  const data = rows([
    message({ id: 'in', starred: true, category: '工作', attachments: [{ name: 'a.pdf', size: '1 MB', type: 'PDF' }] }),
    message({ id: 'binned', folder: 'trash', starred: true, unread: true }),
    message({ id: 'kept', folder: 'archive', category: '生活', recipients: ['boss@example.org'] }),
    message({ id: 'upper', subject: 'QUARTERLY Report', recipients: ['boss@example.org.cn'] }),
    message({ id: 'lower-cjk', subject: 'ｒéport' }),
  ]);

  it.each([
    ['an empty folder lists the trash too', { folder: '' }, ['in', 'binned', 'kept', 'upper', 'lower-cjk']],
    ['starred never lists the trash', { folder: 'starred' }, ['in']],
    ['全部 is no category filter', { category: '全部' }, ['in', 'binned', 'kept', 'upper', 'lower-cjk']],
    ['a category', { category: '生活' }, ['kept']],
    ['unread', { filter: 'unread' }, ['binned']],
    ['attachments', { filter: 'attachments' }, ['in']],
    ['ASCII letters fold', { query: 'quarterly' }, ['upper']],
    ['to: matches whole recipient addresses, trimmed and folded', { query: 'To:  BOSS@Example.org ' }, ['kept']],
    ['to: with nothing after it matches nothing', { query: 'to:' }, []],
    ['the query is not trimmed', { query: ' quarterly' }, []],
    ['non-ASCII capitals do not fold', { query: 'ＲÉPORT' }, []],
    ['one account', { accountId: 'acc-b' }, []],
  ] as const)('%s', (_name, request, expected) => {
    expect(ids(request as Partial<ListRequest>, data).map((r) => r.split('/')[1]).sort()).toEqual([...expected].sort());
  });
});

describe('paging', () => {
  const many = rows(
    Array.from({ length: 250 }, (_, i) => message({ id: `m${String(i).padStart(3, '0')}`, receivedAt: `2026-01-01T00:00:${String(i % 60).padStart(2, '0')}Z` })),
  );

  it.each([
    [200, 50, false],
    [100, 100, true],
    [250, 0, false],
  ])('offset %i gives %i items, more: %s', (offset, count, hasMore) => {
    const page = listMessages(many, { ...base, offset, limit: 100 });
    expect(page.items).toHaveLength(count);
    expect(page.hasMore).toBe(hasMore);
    expect(page.total).toBe(250);
  });

  it('lists carry no bodies', () => {
    const [item] = listMessages(many, { ...base, limit: 1 }).items;
    expect(item.body).toEqual([]);
    expect(item.htmlBody).toBe('');
  });
});

describe('counts', () => {
  const data = rows([
    message({ id: '1', accountId: 'a', unread: true, category: '工作' }),
    message({ id: '2', accountId: 'a', category: '' }),
    message({ id: '3', accountId: 'b', unread: true, starred: true }),
    message({ id: '4', accountId: 'b', folder: 'trash', starred: true, unread: true }),
    message({ id: '5', accountId: 'a', folder: 'sent', starred: true }),
  ]);

  it('scopes categories and totals to the folder and account, never the folder map', () => {
    const counts = countMessages(data, { ...base, folder: 'inbox', accountId: 'a', category: '生活', filter: 'unread', query: 'x' });
    expect(counts).toEqual({
      inboxUnread: 2,
      scopedUnread: 1,
      scopedTotal: 2,
      folders: { inbox: 3, trash: 1, sent: 1, starred: 2 },
      accountUnread: { a: 1, b: 1 },
      categories: { '工作': 1, '': 1 },
    });
  });

  it('counts the starred scope without the trash', () => {
    const counts = countMessages(data, { ...base, folder: 'starred' });
    expect(counts.scopedTotal).toBe(2);
    expect(counts.scopedUnread).toBe(1);
  });

  it('has empty maps when there is nothing', () => {
    expect(countMessages([], base)).toEqual({ inboxUnread: 0, scopedUnread: 0, scopedTotal: 0, folders: {}, accountUnread: {}, categories: {} });
  });
});

describe('preview mailbox', () => {
  it('holds the demo accounts and messages with the seed structure', async () => {
    const mailbox = previewMailbox();
    const { accounts, mode } = await mailbox.Accounts();
    expect(mode).toBe('browser-preview');
    expect(accounts.map((a: Account) => [a.id, a.provider, a.subtitle, a.status])).toEqual([
      ['demo-gmail-primary', 'gmail', '个人邮箱', 'demo'],
      ['demo-outlook-work', 'outlook', '工作邮箱', 'demo'],
    ]);
    const all = await mailbox.List({ ...base });
    expect(all.items.map((m) => m.id)).toEqual(['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'm9', 'm10', 'm11']);
    const counts = await mailbox.Counts({ ...base });
    expect(counts.folders).toEqual({ inbox: 8, sent: 1, drafts: 1, archive: 1, starred: 2 });
    expect(counts.inboxUnread).toBe(3);
    expect(counts.categories).toEqual({ '工作': 7, '生活': 2, '订阅': 2 });
    const withFiles = all.items.filter((m) => (m.attachments ?? []).length > 0);
    expect(withFiles.map((m) => [m.id, m.attachments?.map((a) => [a.type, a.size])])).toEqual([
      ['m1', [['PDF', '2.4 MB'], ['PNG', '1.8 MB']]],
    ]);
  });

  it('finds text, finds no recipient, and moves a message to the trash and back', async () => {
    const mailbox = previewMailbox();
    expect((await mailbox.List({ ...base, query: '预算' })).items.map((m) => m.id)).toEqual(['m2']);
    expect((await mailbox.List({ ...base, query: 'to:zhixia.lin@example.com' })).total).toBe(0);
    const key = { accountId: 'demo-gmail-primary', id: 'm5' };
    expect((await mailbox.Update({ key, folder: 'trash' })).folder).toBe('trash');
    expect((await mailbox.List({ ...base, folder: 'inbox' })).items.map((m) => m.id)).not.toContain('m5');
    expect((await mailbox.Update({ key, folder: 'inbox' })).folder).toBe('inbox');
    expect((await mailbox.Get(key)).body).toHaveLength(3);
  });

  it.each([
    ['a limit of 0', () => previewMailbox().List({ ...base, limit: 0 })],
    ['a query of 201 characters', () => previewMailbox().List({ ...base, query: '字'.repeat(201) })],
    ['a move to sent', () => previewMailbox().Update({ key: { accountId: 'demo-gmail-primary', id: 'm1' }, folder: 'sent' as 'inbox' })],
    ['an update of the key only', () => previewMailbox().Update({ key: { accountId: 'demo-gmail-primary', id: 'm1' } })],
    ['an identifier of 81 characters', () => previewMailbox().Get({ accountId: 'demo-gmail-primary', id: 'x'.repeat(81) })],
  ])('refuses %s as an invalid argument', async (_name, call) => {
    await expect(call()).rejects.toMatchObject({ code: 'INVALID_ARGUMENT', message: '邮件操作参数无效。' });
  });

  it('accepts a recipient query of 257 characters and reports an unknown message', async () => {
    await expect(previewMailbox().List({ ...base, query: `TO:${'a'.repeat(254)}` })).resolves.toMatchObject({ total: 0 });
    await expect(previewMailbox().Get({ accountId: 'demo-gmail-primary', id: 'nope' })).rejects.toBeInstanceOf(BridgeError);
  });
});
