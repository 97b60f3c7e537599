import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeError } from '../../bridge/errors';
import { type MicrosoftApi, type MicrosoftStatus, readStatus } from '../../bridge/microsoft';
import { authorizationLink, checkForm, kConnectingText, kPollMs, kWaitingText, SignInJob, stageText } from './signIn';

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function status(partial: Partial<MicrosoftStatus>): MicrosoftStatus {
  return { id: 'op', running: true, stage: 'waiting', account: null, error: null, ...partial };
}

/** A back end whose Status answers come from a script, one per call. */
function scripted(answers: MicrosoftStatus[]) {
  const calls: string[] = [];
  const api: MicrosoftApi = {
    Start: vi.fn(async () => {
      calls.push('Start');
      return status({});
    }),
    Status: vi.fn(async () => {
      calls.push('Status');
      return answers.shift() ?? status({ running: false, stage: 'finished' });
    }),
    OpenBrowser: vi.fn(async () => {
      calls.push('OpenBrowser');
    }),
    Cancel: vi.fn(async () => {
      calls.push('Cancel');
    }),
  };
  return { api, calls };
}

describe('Microsoft sign-in', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('polls Status every 500 ms until the job ends, then stops', async () => {
    const { api, calls } = scripted([status({ stage: 'connecting' }), status({ running: false, stage: 'finished' })]);
    const seen: MicrosoftStatus[] = [];
    const job = new SignInJob(api, { onStatus: (s) => seen.push(s), onError: () => undefined });
    expect(job.operationId).toMatch(uuid);
    await job.start('alice@outlook.com', 'Alice');
    expect(api.Start).toHaveBeenCalledWith({ operationId: job.operationId, email: 'alice@outlook.com', name: 'Alice' });
    await vi.advanceTimersByTimeAsync(kPollMs - 1);
    expect(calls).toEqual(['Start']);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(kPollMs);
    await vi.advanceTimersByTimeAsync(kPollMs * 4);
    expect(calls).toEqual(['Start', 'Status', 'Status']);
    expect(seen.map((s) => s.stage)).toEqual(['waiting', 'connecting', 'finished']);
    // A finished job is not cancelled when the dialog closes.
    job.close();
    expect(calls).not.toContain('Cancel');
  });

  it('cancels a running job when the dialog goes away, and polls no more', async () => {
    const { api, calls } = scripted([]);
    const job = new SignInJob(api, { onStatus: () => undefined, onError: () => undefined });
    await job.start('alice@outlook.com', '');
    job.close();
    await vi.advanceTimersByTimeAsync(kPollMs * 3);
    expect(calls).toEqual(['Start', 'Cancel']);
  });

  it('shows a refused start', async () => {
    const { api } = scripted([]);
    api.Start = vi.fn(async () => {
      throw new BridgeError('BUSY', '另一项操作正在进行。');
    });
    const errors: string[] = [];
    const job = new SignInJob(api, { onStatus: () => undefined, onError: (m) => errors.push(m) });
    await job.start('alice@outlook.com', '');
    expect(errors).toEqual(['另一项操作正在进行。']);
  });

  it.each([
    [status({}), kWaitingText],
    [status({ stage: 'connecting' }), kConnectingText],
    [status({ running: false, stage: 'finished' }), ''],
    [null, ''],
  ])('stage text of %j', (s, text) => {
    expect(stageText(s)).toBe(text);
  });

  it.each([
    [{ url: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize?a=1' }, true],
    [{ url: 'http://login.microsoftonline.com/common' }, false],
    [{ url: 'javascript:alert(1)' }, false],
    [{ url: 42 }, false],
    [null, false],
  ])('offers %j as a link: %s', (payload, offered) => {
    expect(authorizationLink(payload) !== '').toBe(offered);
  });

  it.each([
    [{ email: ' alice@outlook.com ', name: ' A ' }, true],
    [{ email: '', name: '' }, false],
    [{ email: 'alice', name: '' }, false],
    [{ email: `${'a'.repeat(250)}@x.com`, name: '' }, false],
    [{ email: 'a@b.c', name: '名'.repeat(41) }, false],
  ])('form %j passes: %s', (form, ok) => {
    expect(checkForm(form).ok).toBe(ok);
  });

  it('reads a status record defensively', () => {
    expect(readStatus({ id: 'op', running: true, stage: 'waiting', account: { id: '' }, error: null }))
      .toEqual(status({ account: null }));
    const ended = readStatus({ running: false, stage: 'finished', error: { code: 'MICROSOFT_DENIED', message: 'm' } });
    expect(ended.error).toBeInstanceOf(BridgeError);
    expect(ended.error?.code).toBe('MICROSOFT_DENIED');
    expect(readStatus(null).stage).toBe('');
  });
});
