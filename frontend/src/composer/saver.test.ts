import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DraftError } from '../bridge/outgoing';
import { blankDraft, type Draft } from './draft';
import { DraftSaver, kAutosaveMs } from './saver';

/** A back end that stores drafts with optimistic revisions, answering when told. */
function store() {
  const saves: Draft[] = [];
  let revision = 0;
  let state = 'draft';
  const gates: Array<() => void> = [];
  let hold = false;
  const save = async (draft: Draft): Promise<Draft> => {
    saves.push(draft);
    if (hold) await new Promise<void>((resolve) => gates.push(resolve));
    if (state !== 'draft' && state !== 'failed') {
      throw new DraftError('DRAFT_CONFLICT', '草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。', {
        ...draft, revision, state,
      });
    }
    if (draft.revision !== revision) throw new DraftError('DRAFT_CONFLICT', 'conflict', { ...draft, revision, state });
    revision += 1;
    return { ...draft, revision, state: 'draft', updatedAt: '2026-01-01T00:00:00Z' };
  };
  return {
    saves, save,
    hold: () => { hold = true; },
    release: () => { hold = false; gates.splice(0).forEach((g) => g()); },
    lock: (next: string) => { state = next; },
  };
}

const events = () => ({ saving: vi.fn(), saved: vi.fn(), failed: vi.fn() });

describe('autosave', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves once 600 ms after the last of two quick edits, with the known revision and no store fields', async () => {
    const back = store();
    const draft = blankDraft('acc');
    const saver = new DraftSaver(back.save, draft, false, events());
    saver.edit({ ...draft, to: 'a@example.org' });
    await vi.advanceTimersByTimeAsync(kAutosaveMs - 100);
    saver.edit({ ...draft, to: 'a@example.org', subject: '你好' });
    await vi.advanceTimersByTimeAsync(kAutosaveMs - 1);
    expect(back.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(back.saves).toHaveLength(1);
    expect(back.saves[0]).toMatchObject({ subject: '你好', revision: 0, state: '', updatedAt: '', messageId: '' });
    expect(saver.revisionKnown).toBe(1);
  });

  it('runs saves one at a time and skips one with nothing new', async () => {
    const back = store();
    const draft = blankDraft('acc');
    const saver = new DraftSaver(back.save, draft, false, events());
    back.hold();
    saver.edit({ ...draft, body: 'one' });
    const first = saver.flush();
    await vi.advanceTimersByTimeAsync(0);
    saver.edit({ ...draft, body: 'two' });
    const second = saver.flush();
    const third = saver.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(back.saves).toHaveLength(1);
    expect(saver.pending).toBe(true);
    back.release();
    expect((await first).kind).toBe('saved');
    expect((await second).kind).toBe('saved');
    expect((await third).kind).toBe('skipped');
    expect(back.saves.map((d) => [d.body, d.revision])).toEqual([['one', 0], ['two', 1]]);
  });

  it('does not store a new message nothing was written into, unless asked to create it', async () => {
    const back = store();
    const saver = new DraftSaver(back.save, blankDraft('acc'), false, events());
    expect((await saver.flush()).kind).toBe('skipped');
    expect((await saver.flush(true)).kind).toBe('saved');
    expect(back.saves).toHaveLength(1);
  });

  it('takes a loaded draft as the last saved copy', async () => {
    const back = store();
    const loaded = { ...blankDraft('acc'), body: 'kept', revision: 0, state: 'draft' };
    const saver = new DraftSaver(back.save, loaded, true, events());
    expect((await saver.flush(true)).kind).toBe('skipped');
    expect(back.saves).toHaveLength(0);
  });

  it('never saves over a draft that is sending, and adopts the locked state a conflict reports', async () => {
    const back = store();
    const draft = blankDraft('acc');
    const watch = events();
    const saver = new DraftSaver(back.save, draft, false, watch);
    saver.edit({ ...draft, body: 'first' });
    await saver.flush();
    back.lock('sending');
    saver.edit({ ...draft, body: 'second' });
    const outcome = await saver.flush();
    expect(outcome.kind).toBe('failed');
    expect(saver.state).toBe('sending');
    expect(watch.failed).toHaveBeenCalledTimes(1);
    saver.edit({ ...draft, body: 'third' });
    expect((await saver.flush()).kind).toBe('locked');
    expect(saver.unsaved()).toBeNull();
    expect(back.saves).toHaveLength(2);
  });

  it('leaves a draft that awaits confirmation alone', async () => {
    const back = store();
    const uncertain = { ...blankDraft('acc'), revision: 4, state: 'uncertain' };
    const saver = new DraftSaver(back.save, uncertain, true, events());
    saver.edit({ ...uncertain, body: 'edit' });
    expect((await saver.flush()).kind).toBe('locked');
    expect(back.saves).toHaveLength(0);
  });
});
