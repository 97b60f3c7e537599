// The start-up load and mode detection: the calls overlap, the first body
// follows the first page, and a failed or modeless Accounts is asked again
// behind the notice without the rest of the first load ever being shown.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BridgeError } from '../bridge/errors';
import type { MailboxApi } from '../bridge/objects';
import { beginLoad, initialScope } from './listing';
import { beginStartup, type Mode, settledMode, settleWithin, watchMode } from './startup';
import type { AccountsResult, Counts, Message, Page } from './types';

const message = (id: string): Message => ({
  id, accountId: 'acc', sender: 's', address: 'a@example.org', initials: 's', color: 'sage', subject: id, preview: '',
  receivedAt: '2026-09-01T00:00:00Z', unread: true, starred: false, folder: 'inbox', category: '', body: ['text'],
  htmlBody: '', inlineImages: null, contentVersion: 1, attachments: [],
});

const page: Page = { items: [message('m1'), message('m2')], hasMore: false, total: 2 };
const counts = { scopedTotal: 2, scopedUnread: 2 } as Counts;

interface Call {
  method: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A mailbox whose every call waits until the test answers it, in any order. */
function heldMailbox() {
  const calls: Call[] = [];
  const hold = (method: string) => () =>
    new Promise<never>((resolve, reject) => {
      calls.push({ method, resolve: resolve as (value: unknown) => void, reject });
    });
  const mailbox = {
    Accounts: hold('Accounts'),
    List: hold('List'),
    Counts: hold('Counts'),
    Get: hold('Get'),
    Update: hold('Update'),
    LoadImage: hold('LoadImage'),
  } as unknown as MailboxApi;
  const answer = (method: string, value: unknown) => {
    const call = calls.find((c) => c.method === method);
    if (!call) throw new Error(`no ${method} call`);
    calls.splice(calls.indexOf(call), 1);
    call.resolve(value);
  };
  const fail = (method: string, error: unknown) => {
    const call = calls.find((c) => c.method === method);
    if (!call) throw new Error(`no ${method} call`);
    calls.splice(calls.indexOf(call), 1);
    call.reject(error);
  };
  const pending = () => calls.map((c) => c.method).sort();
  return { mailbox, answer, fail, pending };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('beginLoad', () => {
  it('sends Accounts, List and Counts together, and Get after List without waiting for the others', async () => {
    const held = heldMailbox();
    const load = beginLoad(held.mailbox, initialScope, { wantBody: () => true });
    expect(held.pending()).toEqual(['Accounts', 'Counts', 'List']);
    held.answer('List', page);
    await flush();
    expect(held.pending()).toEqual(['Accounts', 'Counts', 'Get']);
    held.answer('Get', { ...message('m1'), body: ['full'] });
    held.answer('Counts', counts);
    held.answer('Accounts', { accounts: [], mode: 'local-mail' });
    const result = await load.result;
    expect(result.list.items.map((m) => m.id)).toEqual(['m1', 'm2']);
    expect(result.firstBody?.body).toEqual(['full']);
    expect(result).toMatchObject({ mode: 'local-mail', counts });
  });

  it.each([
    ['not wanted', false, undefined],
    ['failed', true, new BridgeError('NOT_FOUND', '找不到此账户中的邮件。')],
  ])('leaves the first body empty when it is %s, and still loads the list', async (_case, want, getError) => {
    const held = heldMailbox();
    const load = beginLoad(held.mailbox, initialScope, { wantBody: () => want });
    held.answer('List', page);
    held.answer('Counts', counts);
    held.answer('Accounts', { accounts: [], mode: 'local-mail' });
    await flush();
    if (getError) held.fail('Get', getError);
    expect(held.pending()).toEqual([]);
    expect((await load.result).firstBody).toBeNull();
  });

  it('fails as a whole when a call fails, and reports the accounts on their own', async () => {
    const held = heldMailbox();
    const load = beginLoad(held.mailbox, initialScope);
    held.answer('Accounts', { accounts: [], mode: 'local-mail' });
    held.fail('List', new BridgeError('STORAGE_ERROR', '本地邮件数据暂时不可用，请重试。'));
    held.answer('Counts', counts);
    expect((await load.accounts).mode).toBe('local-mail');
    await expect(load.result).rejects.toMatchObject({ code: 'STORAGE_ERROR' });
  });
});

describe('the start-up load', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('reads as settled, mode included, once its answers are in', async () => {
    const held = heldMailbox();
    const startup = beginStartup(held.mailbox);
    expect(settledMode(startup)).toBeNull();
    held.answer('Accounts', { accounts: [], mode: 'local-preview' });
    held.answer('Counts', counts);
    held.answer('List', page);
    await flush();
    held.answer('Get', message('m1'));
    await settleWithin(startup, 10_000);
    expect(settledMode(startup)).toBe('local-preview');
    expect(startup.load.settled).toMatchObject({ state: 'fulfilled', value: { firstBody: { id: 'm1' } } });
  });

  it('gives up waiting for the first render after the pause', async () => {
    vi.useFakeTimers();
    const held = heldMailbox();
    const startup = beginStartup(held.mailbox);
    const waited = vi.fn();
    void settleWithin(startup, 150).then(waited);
    await vi.advanceTimersByTimeAsync(149);
    expect(waited).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toHaveBeenCalled();
    expect(startup.load.settled.state).toBe('pending');
  });
});

describe('watchMode', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function listen() {
    const modes: Array<[Mode, boolean]> = [];
    const failures: Array<[string, boolean]> = [];
    return {
      modes,
      failures,
      listener: {
        mode: (mode: Mode, fromStartup: boolean) => modes.push([mode, fromStartup]),
        failed: (text: string, fatal: boolean) => failures.push([text, fatal]),
      },
    };
  }

  it('takes the start-up answer as it is when it reports a mode', async () => {
    const held = heldMailbox();
    const seen = listen();
    watchMode(Promise.resolve({ accounts: [], mode: 'local-mail' }), held.mailbox, seen.listener);
    await flush();
    expect(seen.modes).toEqual([['local-mail', true]]);
    expect(held.pending()).toEqual([]);
  });

  it.each<[string, () => Promise<AccountsResult>, string]>([
    ['fails', () => Promise.reject(new BridgeError('STORAGE_ERROR', '本地邮件数据暂时不可用，请重试。')), '本地邮件数据暂时不可用，请重试。'],
    ['reports no mode', () => Promise.resolve({ accounts: [], mode: '' }), '无法读取本地邮件。'],
  ])('asks again behind the notice when the start-up Accounts %s, and never shows that load', async (_case, first, text) => {
    vi.useFakeTimers();
    const held = heldMailbox();
    const seen = listen();
    watchMode(first(), held.mailbox, seen.listener);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.failures).toEqual([[text, false]]);
    expect(seen.modes).toEqual([]);
    expect(held.pending()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(held.pending()).toEqual(['Accounts']);
    held.answer('Accounts', { accounts: [], mode: 'local-preview' });
    await vi.advanceTimersByTimeAsync(0);
    // Decided by a later Accounts: the workspace loads afresh instead of showing the first load.
    expect(seen.modes).toEqual([['local-preview', false]]);
  });

  it('stops at a refused token, and asks nothing once stopped', async () => {
    vi.useFakeTimers();
    const held = heldMailbox();
    const refused = listen();
    watchMode(Promise.reject(new BridgeError('UNAUTHORIZED', '访问令牌无效。')), held.mailbox, refused.listener);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(refused.failures).toEqual([['访问令牌无效。', true]]);
    expect(held.pending()).toEqual([]);

    const stoppedEarly = listen();
    const stop = watchMode(Promise.reject(new BridgeError('STORAGE_ERROR', '')), held.mailbox, stoppedEarly.listener);
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(held.pending()).toEqual([]);
    expect(stoppedEarly.modes).toEqual([]);
  });
});
