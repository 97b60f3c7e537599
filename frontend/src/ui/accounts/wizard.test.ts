import { describe, expect, it, vi } from 'vitest';
import type { AccountManagerApi } from '../../bridge/accountManager';
import { BridgeError } from '../../bridge/errors';
import type { Account } from '../../mail/types';
import { customPrepared, passwordRequest, startFirstSync } from './connect';
import { type CustomForm, customRequest, defaultPort, emptyCustomForm, kServerInvalid } from './customServer';
import { Operations } from './operations';
import { checkSecret } from './secrets';

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('secret checks', () => {
  it.each([
    ['gmail', 'abcd efgh ijkl mnop', 'abcdefghijklmnop'],
    ['gmail', 'abcd\u00a0efgh\u00a0ijkl\u00a0mnop', 'abcdefghijklmnop'],
    ['gmail', ' ABCD1234efgh5678 ', 'ABCD1234efgh5678'],
    ['linuxdo', '  12345678  ', '12345678'],
    ['linuxdo', 'x'.repeat(128), 'x'.repeat(128)],
    ['icloud', 'abcd-efgh-ijkl-mnop', 'abcd-efgh-ijkl-mnop'],
    ['naver', '\u00a0Secret!9\u00a0', 'Secret!9'],
    ['qq', 'abcdefghijklmnop', 'abcdefghijklmnop'],
  ])('%s takes %j as %j', (service, entered, sent) => {
    expect(checkSecret(service, entered)).toEqual({ ok: true, secret: sent });
  });

  it.each([
    ['gmail', 'abcd efgh ijkl mno', '16 位'],
    ['gmail', 'abcd-efgh-ijkl-mnop', '16 位'],
    ['linuxdo', '1234567', '认证令牌'],
    ['linuxdo', 'x'.repeat(129), '认证令牌'],
    ['icloud', 'abcd efgh-ijkl', '连字符'],
    ['yandex', 'short', '应用密码'],
    ['kakao', 'pass\u00e9word', '应用密码'],
    ['qq', '', '授权码'],
  ])('%s refuses %j', (service, entered, advice) => {
    const checked = checkSecret(service, entered);
    expect(checked.ok).toBe(false);
    if (!checked.ok) expect(checked.message).toContain(advice);
  });

  it('refuses a bad secret before looking at the address, as the back end does', () => {
    const checked = passwordRequest('gmail', { email: 'not an address', name: '', secret: 'short' });
    expect(checked).toEqual({ ok: false, message: expect.stringContaining('16 位') });
  });

  it('builds the request with the compacted secret and the trimmed address', () => {
    expect(passwordRequest('gmail', { email: ' a@gmail.com ', name: ' A ', secret: 'abcd efgh ijkl mnop' })).toEqual({
      ok: true,
      request: { provider: 'gmail', email: 'a@gmail.com', name: 'A', secret: 'abcdefghijklmnop' },
    });
  });
});

describe('custom server form', () => {
  it.each([
    ['incoming', 'imap', 'tls', '993'],
    ['incoming', 'imap', 'starttls', '143'],
    ['incoming', 'pop3', 'tls', '995'],
    ['incoming', 'pop3', 'starttls', '110'],
    ['outgoing', 'imap', 'tls', '465'],
    ['outgoing', 'pop3', 'starttls', '587'],
  ] as const)('%s %s over %s uses port %s', (side, protocol, security, port) => {
    expect(defaultPort(side, protocol, security)).toBe(port);
  });

  const filled = (patch: Partial<CustomForm> = {}): CustomForm => ({
    ...emptyCustomForm(),
    email: 'user@example.org',
    serviceName: 'Work',
    incoming: { host: 'imap.example.org', port: '993', security: 'tls' },
    outgoing: { host: 'smtp.example.org', port: '587', security: 'starttls' },
    password: 'pass word',
    ...patch,
  });

  it('sends the servers with the address as both user names and the password untrimmed', () => {
    const checked = customRequest(filled());
    expect(checked).toEqual({
      ok: true,
      request: {
        provider: 'custom',
        email: 'user@example.org',
        name: '',
        secret: 'pass word',
        custom: {
          serviceName: 'Work',
          protocol: 'imap',
          incoming: { host: 'imap.example.org', port: 993, security: 'tls', username: 'user@example.org' },
          outgoing: { host: 'smtp.example.org', port: 587, security: 'starttls', username: 'user@example.org' },
        },
      },
    });
  });

  it('uses a typed incoming user name for both servers unless the outgoing one has its own', () => {
    const shared = customRequest(filled({ username: ' alice ' }));
    const own = customRequest(filled({ username: 'alice', separateSmtp: true, smtpUser: 'relay' }));
    expect(shared.ok && [shared.request.custom?.incoming.username, shared.request.custom?.outgoing.username]).toEqual(['alice', 'alice']);
    expect(own.ok && [own.request.custom?.incoming.username, own.request.custom?.outgoing.username]).toEqual(['alice', 'relay']);
  });

  it('gives the outgoing server its own login, reusing the incoming password when none is typed', () => {
    const own = customRequest(filled({ separateSmtp: true, smtpUser: 'relay', smtpPassword: 'other' }));
    const reused = customRequest(filled({ separateSmtp: true, smtpUser: 'relay', smtpPassword: '' }));
    expect(own.ok && own.request.custom?.outgoing.username).toBe('relay');
    expect(own.ok && own.request.smtpSecret).toBe('other');
    expect(reused.ok && 'smtpSecret' in reused.request).toBe(false);
    expect(reused.ok && reused.request.custom?.incoming.username).toBe('user@example.org');
  });

  it.each([
    ['https://imap.example.org', '993'],
    ['imap.example.org/path', '993'],
    ['', '993'],
    ['imap example.org', '993'],
    ['imap.example.org', '0'],
    ['imap.example.org', '65536'],
    ['imap.example.org', '99.3'],
    ['imap.example.org', ''],
  ])('refuses host %j with port %j', (host, port) => {
    expect(customRequest(filled({ incoming: { host, port, security: 'tls' } }))).toEqual({ ok: false, message: kServerInvalid });
  });

  it('takes IPv6 literals and the port range ends', () => {
    expect(customRequest(filled({ incoming: { host: '::1', port: '1', security: 'tls' } })).ok).toBe(true);
    expect(customRequest(filled({ outgoing: { host: '192.0.2.7', port: '65535', security: 'tls' } })).ok).toBe(true);
  });

  it('checks the address and the lengths before the servers', () => {
    expect(customPrepared(filled({ email: 'nobody' })).ok).toBe(false);
    expect(customPrepared(filled({ serviceName: '服'.repeat(41) })).ok).toBe(false);
    expect(customPrepared(filled({ name: 'n'.repeat(41) })).ok).toBe(false);
    expect(customPrepared(filled({ serviceName: '服'.repeat(40) })).ok).toBe(true);
  });
});

describe('operations', () => {
  it('runs each attempt under a fresh UUID and cancels only those still running when closed', async () => {
    const cancel = vi.fn(async () => undefined);
    const operations = new Operations(cancel);
    const ids: string[] = [];
    await operations.run(async (id) => ids.push(id));
    let release = () => undefined as void;
    const pending = operations.run((id) => {
      ids.push(id);
      return new Promise<void>((resolve) => (release = resolve));
    });
    expect(operations.busy).toBe(true);
    operations.close();
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
    ids.forEach((id) => expect(id).toMatch(uuid));
    expect(cancel.mock.calls).toEqual([[ids[1]]]);
    expect(operations.isClosed).toBe(true);
    release();
    await pending;
  });
});

describe('first sync', () => {
  const account = { id: 'a1' } as Account;
  const manager = (startSync: () => Promise<void>) =>
    ({ StartSync: vi.fn(startSync) }) as unknown as AccountManagerApi & { StartSync: ReturnType<typeof vi.fn> };

  it('starts through Synchronization when it answers, without the account fallback', async () => {
    const m = manager(async () => undefined);
    expect(await startFirstSync(account, { Start: async () => undefined }, m)).toBe(true);
    expect(m.StartSync).not.toHaveBeenCalled();
  });

  it.each([
    ['started', async () => undefined, true],
    ['already running', async () => Promise.reject(new BridgeError('BUSY', '')), true],
    ['refused', async () => Promise.reject(new BridgeError('DISCONNECTED', 'x')), false],
  ])('falls back to the account sync when Synchronization is unavailable: %s', async (_, startSync, started) => {
    const m = manager(startSync);
    const unavailable = { Start: async () => Promise.reject(new BridgeError('SYNC_SETTINGS_UNAVAILABLE', 'x')) };
    expect(await startFirstSync(account, unavailable, m)).toBe(started);
    expect(m.StartSync).toHaveBeenCalledWith('a1');
  });
});
