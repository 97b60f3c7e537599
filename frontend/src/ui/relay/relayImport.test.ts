import { describe, expect, it } from 'vitest';
import { BridgeError } from '../../bridge/errors';
import type { Candidate, ImportItem, ImportRequest, QuorvelApi } from '../../bridge/quorvel';
import type { Account } from '../../mail/types';
import { checkLogin, runImport } from './relayImport';

const form = { origin: ' https://relay.example.com ', email: ' me@example.com ', password: 'pw', mfaCode: ' 123456 ' };

describe('relay sign-in form', () => {
  it('trims the address, the email and the code but never the password', () => {
    expect(checkLogin({ ...form, password: ' pw ' })).toEqual({
      ok: true,
      request: { origin: 'https://relay.example.com', email: 'me@example.com', password: ' pw ', mfaCode: '123456' },
    });
  });

  it.each([
    ['no address', { origin: '' }, '实例地址'],
    ['plain http', { origin: 'http://relay.example.com' }, 'https://'],
    ['address over 2048', { origin: `https://${'a'.repeat(2041)}` }, '实例地址'],
    ['no email', { email: ' ' }, '登录邮箱'],
    ['email over 254', { email: `${'a'.repeat(250)}@x.io` }, '登录邮箱'],
    ['no password', { password: '' }, '密码'],
    ['password over 1024', { password: 'p'.repeat(1025) }, '密码'],
    ['code over 128', { mfaCode: '1'.repeat(129) }, '128'],
  ])('refuses %s', (_name, change, advice) => {
    const checked = checkLogin({ ...form, ...change });
    expect(checked.ok).toBe(false);
    if (!checked.ok) expect(checked.message).toContain(advice);
  });
});

const candidate = (email: string): Candidate => ({ id: email, provider: 'quorvel', email, name: '', ready: true, note: '' });
const account = (email: string) => ({ id: `id-${email}`, email, provider: 'quorvel' }) as unknown as Account;

/** A relay object whose Import answers from a script, one entry per call. */
function scripted(answers: Array<(request: ImportRequest) => ImportItem[]>) {
  const calls: ImportRequest[] = [];
  const api: QuorvelApi = {
    Login: () => Promise.reject(new Error('unused')),
    Release: () => Promise.resolve(),
    Import: async (request) => {
      calls.push(request);
      const next = answers.shift();
      if (!next) throw new Error('unexpected Import');
      return next(request);
    },
  };
  return { api, calls };
}

const ok = (request: ImportRequest): ImportItem[] =>
  [{ email: request.accounts[0].id, account: account(request.accounts[0].id), error: null }];

describe('relay import run', () => {
  it('imports one account per call and reports each one done', async () => {
    const { api, calls } = scripted([
      ok,
      (r) => [{ email: r.accounts[0].id, account: account(''), error: { code: 'ACCOUNT_EXISTS', message: '账户已存在。' } }],
    ]);
    const seen: number[] = [];
    const run = await runImport(api, 'conn', [candidate('a@x.io'), candidate('b@x.io')], { password: 'pw', mfaCode: '' },
      (done) => seen.push(done));
    expect(seen).toEqual([1, 2]);
    expect(calls.map((c) => c.accounts)).toEqual([[{ id: 'a@x.io', provider: 'quorvel' }], [{ id: 'b@x.io', provider: 'quorvel' }]]);
    expect(calls[0]).toMatchObject({ connectionId: 'conn', password: 'pw', mfaCode: '' });
    expect(run.outcomes.map((o) => [o.candidate.email, o.account?.id ?? o.error])).toEqual([
      ['a@x.io', 'id-a@x.io'], ['b@x.io', '账户已存在。'],
    ]);
    expect(run.verify).toEqual([]);
  });

  it('stops for verification at an expired sign-in and keeps the rest for the retry', async () => {
    const { api } = scripted([
      ok,
      () => { throw new BridgeError('QUORVEL_AUTH', 'Quorvel 登录或授权已失效。'); },
    ]);
    const run = await runImport(api, 'conn', [candidate('a@x.io'), candidate('b@x.io'), candidate('c@x.io')],
      { password: 'pw', mfaCode: '' }, () => undefined);
    expect(run.outcomes.map((o) => o.candidate.email)).toEqual(['a@x.io']);
    expect(run.verify.map((c) => c.email)).toEqual(['b@x.io', 'c@x.io']);
  });

  it('records a whole-call failure against its account and goes on', async () => {
    const { api } = scripted([() => { throw new BridgeError('BUSY', '操作正在进行。'); }, ok]);
    const run = await runImport(api, 'conn', [candidate('a@x.io'), candidate('b@x.io')], { password: 'pw', mfaCode: '' },
      () => undefined);
    expect(run.outcomes.map((o) => o.error ?? 'ok')).toEqual(['操作正在进行。', 'ok']);
  });
});
