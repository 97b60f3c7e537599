// @vitest-environment jsdom
// The bridge client: carrier detection at load, the wire format of both
// carriers, envelopes, and the event stream reader.
import { describe, expect, it, vi } from 'vitest';
import { detectConnection, installEventEntry, kTokenStorageKey } from './connection';
import { openEnvelope, openOperationResult } from './envelope';
import { BridgeError } from './errors';
import { EventHub } from './events';
import { bridgedMailbox } from './objects';
import { EventStreamParser, kMaxPendingEventText } from './sse';
import { HttpTransport, WindowTransport } from './transport';

const token = 'A'.repeat(43);

function freshWindow(hash = ''): Window {
  sessionStorage.clear();
  history.replaceState(null, '', `/index.html${hash}`);
  document.head.querySelectorAll('meta[name="quorvel-bridge"]').forEach((m) => m.remove());
  const win = window as unknown as Record<string, unknown>;
  delete win.webkit;
  delete win.__quorvelSecret;
  return window;
}

describe('detectConnection', () => {
  it('prefers the window handler and takes the shell secret out of reach', async () => {
    const win = freshWindow(`#token=${token}`);
    const postMessage = vi.fn(async () => ({ data: [], error: null, mode: 'local-mail' }));
    Object.assign(win, { webkit: { messageHandlers: { quorvel: { postMessage } } }, __quorvelSecret: 's3cret' });
    const connection = detectConnection(win);
    expect(connection.kind).toBe('window');
    expect((win as unknown as Record<string, unknown>).__quorvelSecret).toBeUndefined();
    if (connection.kind !== 'window') return;
    const result = await bridgedMailbox(connection.transport).Accounts();
    expect(result).toEqual({ accounts: [], mode: 'local-mail' });
    expect(postMessage).toHaveBeenCalledWith({ object: 'Mailbox', method: 'Accounts', args: [], secret: 's3cret' });
  });

  it('moves a token from the address into session storage and out of the address bar', () => {
    const win = freshWindow(`#token=${token}`);
    expect(detectConnection(win).kind).toBe('http');
    expect(location.hash).toBe('');
    expect(location.pathname).toBe('/index.html');
    expect(sessionStorage.getItem(kTokenStorageKey)).toBe(token);
    expect(detectConnection(win).kind).toBe('http');
  });

  it('shows the missing-token state when the server marked the page but no token came', () => {
    const win = freshWindow();
    const marker = document.createElement('meta');
    marker.name = 'quorvel-bridge';
    marker.content = 'http';
    document.head.append(marker);
    expect(detectConnection(win).kind).toBe('token-missing');
    marker.remove();
  });

  it('falls back to the browser preview, and ignores a malformed token', () => {
    expect(detectConnection(freshWindow('#token=short')).kind).toBe('browser-preview');
    expect(location.hash).toBe('');
    expect(detectConnection(freshWindow()).kind).toBe('browser-preview');
  });

  it('delivers events from the shell through window.__quorvel.emit', () => {
    const hub = new EventHub();
    const target = {} as Window;
    installEventEntry(target, hub);
    const heard = vi.fn();
    const off = hub.on('storage:cache-cleared', heard);
    (target as unknown as { __quorvel: { emit: (n: string, p: unknown) => void } }).__quorvel.emit('storage:cache-cleared', null);
    off();
    (target as unknown as { __quorvel: { emit: (n: string, p: unknown) => void } }).__quorvel.emit('storage:cache-cleared', null);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(() => Object.assign(target, { __quorvel: null })).toThrow();
  });
});

describe('HttpTransport', () => {
  it('posts the arguments as a JSON array with the bearer token', async () => {
    const fetcher = vi.fn(async () => new Response(JSON.stringify({ data: { items: null, hasMore: false, total: 0 }, error: null })));
    const mailbox = bridgedMailbox(new HttpTransport(token, fetcher as unknown as typeof fetch));
    const request = { folder: 'inbox' as const, category: '', filter: 'all', ascending: false, query: 'x', accountId: '', offset: 0, limit: 100 };
    const page = await mailbox.List(request);
    expect(page.items).toEqual([]);
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/bridge/Mailbox/List');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>).Authorization).toBe(`Bearer ${token}`);
    expect(JSON.parse(String(init.body))).toEqual([request]);
  });

  it.each([
    [401, 'UNAUTHORIZED'],
    [403, 'BRIDGE_UNAVAILABLE'],
    [500, 'BRIDGE_UNAVAILABLE'],
  ])('turns status %i into %s', async (status, code) => {
    const transport = new HttpTransport(token, (async () => new Response('', { status })) as typeof fetch);
    await expect(transport.call('Mailbox', 'Accounts', [])).rejects.toMatchObject({ code });
  });

  it('reads events from the stream and stops on a refused token', async () => {
    const hub = new EventHub();
    const heard: unknown[] = [];
    hub.on('storage:cache-cleared', (p) => heard.push(p));
    hub.on('assistant:stream:op-1', (p) => heard.push(p));
    let calls = 0;
    const fetcher = (async (_url: string, init: RequestInit) => {
      calls += 1;
      expect((init.headers as Record<string, string>).Authorization).toBe(`Bearer ${token}`);
      if (calls > 1) return new Response('', { status: 401 });
      return new Response('event: storage:cache-cleared\ndata: null\n\n: keepalive\nevent: assistant:stream:op-1\ndata: {"summary":"部分"}\n\n');
    }) as typeof fetch;
    await new HttpTransport(token, fetcher).listen(hub, new AbortController().signal);
    expect(heard).toEqual([null, { summary: '部分' }]);
    expect(calls).toBe(2);
  });
});

describe('WindowTransport', () => {
  it('reports a refused post as an unreachable bridge', async () => {
    const transport = new WindowTransport({ postMessage: () => Promise.reject(new Error('denied')) }, '');
    await expect(transport.call('Mailbox', 'Get', [{}])).rejects.toMatchObject({ code: 'BRIDGE_UNAVAILABLE' });
  });
});

describe('openEnvelope', () => {
  it('throws the failure record with its code and message', () => {
    const failure = { data: null, error: { code: 'NOT_FOUND', message: '找不到此账户中的邮件。' } };
    expect(() => openEnvelope(failure)).toThrow(BridgeError);
    try {
      openEnvelope(JSON.stringify(failure));
    } catch (error) {
      expect(error).toMatchObject({ code: 'NOT_FOUND', message: '找不到此账户中的邮件。' });
    }
  });

  it.each([[null], ['not json'], [{ error: null }]])('refuses %j as unreadable', (value) => {
    expect(() => openEnvelope(value)).toThrow(expect.objectContaining({ code: 'BAD_RESPONSE' }));
  });

  it('gives the data of a success', () => {
    expect(openEnvelope({ data: 'data:image/png;base64,AA==', error: null }).data).toBe('data:image/png;base64,AA==');
  });
});

describe('openOperationResult', () => {
  it.each([[{ error: null }], ['{"error":null}'], [{ data: null, error: null }]])('reads %j as success', (value) => {
    expect(() => openOperationResult(value)).not.toThrow();
  });

  it('throws the failure record with its code and message', () => {
    const failed = { error: { code: 'ATTACHMENT_OPEN_FAILED', message: '无法打开此附件。' } };
    expect(() => openOperationResult(JSON.stringify(failed))).toThrow(
      expect.objectContaining({ code: 'ATTACHMENT_OPEN_FAILED', message: '无法打开此附件。' }),
    );
  });

  it.each([[null], ['not json'], [{ nothing: 1 }], ['"text"']])('refuses %j as unreadable', (value) => {
    expect(() => openOperationResult(value)).toThrow(expect.objectContaining({ code: 'BAD_RESPONSE' }));
  });
});

describe('EventStreamParser', () => {
  it('joins events split across chunks and line endings of every kind', () => {
    const parser = new EventStreamParser();
    const text = 'event: a\r\ndata: {"n":1}\r\n\r\nevent: b\rdata: x\rdata: y\r\r:comment\n\nevent:c\ndata\n\n';
    const events = [...text].flatMap((c) => parser.feed(c));
    expect(events).toEqual([
      { name: 'a', data: '{"n":1}' },
      { name: 'b', data: 'x\ny' },
      { name: 'c', data: '' },
    ]);
  });

  it('refuses a line that grows without end', () => {
    const parser = new EventStreamParser();
    expect(() => parser.feed(`data: ${'x'.repeat(kMaxPendingEventText)}`)).toThrow();
  });
});
