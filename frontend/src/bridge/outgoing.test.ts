import { describe, expect, it, vi } from 'vitest';
import { blankDraft } from '../composer/draft';
import { bridgedOutgoing, DraftError } from './outgoing';
import { HttpTransport } from './transport';

const token = 'A'.repeat(43);

describe('the Outgoing client', () => {
  it('keeps the draft a failure answers with, and tells a failed call from a refused one', async () => {
    const stored = { ...blankDraft('acc'), revision: 3, state: 'sending' };
    const answers = [
      { data: stored, error: { code: 'DRAFT_CONFLICT', message: '草稿已更新' } },
      { data: { ...blankDraft(''), id: '' }, error: { code: 'OUTGOING_INVALID', message: '请检查' } },
    ];
    const outgoing = bridgedOutgoing({ carrier: 'window', call: async () => answers.shift() });
    const conflict = await outgoing.Save(stored).catch((e: unknown) => e);
    expect(conflict).toBeInstanceOf(DraftError);
    expect((conflict as DraftError).draft).toEqual(stored);
    const invalid = await outgoing.Save(stored).catch((e: unknown) => e);
    expect((invalid as DraftError).draft).toBeNull();
    const unreachable = bridgedOutgoing({ carrier: 'window', call: async () => { throw new Error('gone'); } });
    expect(await unreachable.Send({ key: { accountId: 'acc', id: stored.id }, revision: 3 }).catch((e: unknown) => e)).not.toBeInstanceOf(DraftError);
  });

  it('sends the unload save in a keepalive request only within its budget', () => {
    const fetcher = vi.fn(async () => new Response('null'));
    const transport = new HttpTransport(token, fetcher as unknown as typeof fetch);
    const outgoing = bridgedOutgoing(transport, transport);
    expect(outgoing.SaveOnUnload?.({ ...blankDraft('acc'), body: '字'.repeat(20000) })).toBe(true);
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/bridge/Outgoing/Save');
    expect(init.keepalive).toBe(true);
    // A full CJK body with full recipient fields is past the keepalive budget: the last autosave stands.
    const addresses = 'a'.repeat(4096);
    expect(outgoing.SaveOnUnload?.({ ...blankDraft('acc'), body: '字'.repeat(20000), to: addresses, cc: addresses, bcc: addresses })).toBe(false);
    outgoing.CloseOnUnload?.();
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect((fetcher.mock.calls[1] as unknown as [string, RequestInit])[1].body).toBe('[false]');
  });
});
