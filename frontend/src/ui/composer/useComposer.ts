// The composer's state: one draft at a time, opened new, as a reply, as a
// forward or from the drafts folder; autosave, attachments, sending with its
// honest outcome, and the close handshake with the shell.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { EventHub } from '../../bridge/events';
import { failureText } from '../../bridge/errors';
import type { AttachmentFile, FilesApi } from '../../bridge/files';
import { DraftError, type OutgoingApi } from '../../bridge/outgoing';
import {
  blankDraft, clip, codePoints, type Draft, draftKey, editableState, forwardDraft, kCannotSend, kMaxBody,
  replySubject, sendingProviders,
} from '../../composer/draft';
import { DraftSaver, kLockedSave } from '../../composer/saver';
import type { Params } from '../../i18n/translate';
import { type Account, type Message, messageRef } from '../../mail/types';
import type { Notify } from '../useWorkspace';

export const kCloseRefused = '正在准备回复或处理邮件，请等待完成后再关闭。';
export const kOneComposer = '请先保存当前写信草稿。';
export const kSentToast = '邮件服务器已接收，已保存到本机「已发送」。';
export const kReplyTooLong = '回复内容过长，请先精简后再加入建议。';
export const kReplyLocked = '此回复已发送或结果待核对，请先关闭当前回复。';

export type Busy = 'sending' | 'attaching' | null;

export interface ComposerView {
  draft: Draft;
  /** Opened from a stored draft ("继续写信") rather than started here. */
  resumed: boolean;
  /** The state the back end last reported; "" before the first save. */
  state: string;
  status: { text: string; params?: Params } | null;
  error: string;
  busy: Busy;
  files: AttachmentFile[];
}

export interface ComposerDeps {
  outgoing: OutgoingApi | null;
  files: FilesApi | null;
  accounts: readonly Account[];
  /** The account chosen in the sidebar, "" for all. */
  selectedAccount: string;
  notify: Notify;
  /** The list is read again after a send and when a composer closes. */
  refresh: () => void;
  events: EventHub;
  /** Quits the application (the window's close button); null over HTTP. */
  quit: (() => void) | null;
  /** What a save and a send report, where they differ from the back end's (the browser preview). */
  texts?: { saved: string; sent: string };
}

export function canSend(account: Account | undefined): boolean {
  return account !== undefined && sendingProviders.has(account.provider);
}

/** The account a new message is sent from: the selected one, else the first that can send. */
export function senderFor(accounts: readonly Account[], selected: string): Account | undefined {
  if (selected !== '') return accounts.find((a) => a.id === selected);
  return accounts.find((a) => canSend(a) && a.status === 'connected') ?? accounts.find(canSend);
}

export function useComposer(deps: ComposerDeps) {
  const [view, setView] = useState<ComposerView | null>(null);
  const [preparing, setPreparing] = useState(0);
  const latest = useRef({ deps, view, preparing });
  latest.current = { deps, view, preparing };
  const saver = useRef<DraftSaver | null>(null);
  // Reply drafts by the message they answer, until sent: answering again reopens them.
  const replies = useRef(new Map<string, string>()).current;

  const update = useCallback((patch: Partial<ComposerView> | ((v: ComposerView) => Partial<ComposerView>)) => {
    setView((previous) => {
      if (!previous) return previous;
      const next = { ...previous, ...(typeof patch === 'function' ? patch(previous) : patch) };
      latest.current.view = next;
      return next;
    });
  }, []);

  /** Tells the window whether a composer is open; false when the window could not be told. */
  const editorOpen = useCallback(async (open: boolean): Promise<boolean> => {
    const outgoing = latest.current.deps.outgoing;
    if (!outgoing) return false;
    try {
      await outgoing.EditorOpen(open);
      return true;
    } catch {
      // The flag only guards closing the window; a lost call leaves the close to the shell.
      return false;
    }
  }, []);

  const listFiles = useCallback(
    async (draft: Draft) => {
      const { files } = latest.current.deps;
      if (!files) return;
      try {
        const listed = await files.List(draftKey(draft));
        update((v) => (v.draft.id === draft.id ? { files: listed } : {}));
      } catch (error) {
        update({ error: failureText(error, '无法读取附件列表。') });
      }
    },
    [update],
  );

  const begin = useCallback(
    (draft: Draft, stored: boolean) => {
      const { outgoing } = latest.current.deps;
      if (!outgoing) return;
      saver.current?.dispose();
      saver.current = new DraftSaver((d) => outgoing.Save(d), draft, stored, {
        saving: () => update({ status: { text: '正在保存草稿…' }, error: '' }),
        saved: (answer) => {
          update((v) => ({ draft: { ...v.draft, revision: answer.revision, state: answer.state }, state: answer.state, status: { text: latest.current.deps.texts?.saved ?? '草稿已保存到本机' } }));
          if (answer.replyId !== '') replies.set(`${answer.accountId}/${answer.replyId}`, answer.id);
        },
        failed: (error) => {
          const known = saver.current;
          update((v) => ({
            draft: known ? { ...v.draft, state: known.state, revision: known.revisionKnown } : v.draft,
            state: known?.state ?? v.state,
            status: null,
            error: failureText(error, '草稿保存失败，请重试。'),
          }));
        },
      });
      const next: ComposerView = {
        draft, resumed: stored, state: stored ? draft.state : '', status: null, error: '', busy: null, files: [],
      };
      latest.current.view = next;
      setView(next);
      if (stored && (draft.attachmentIds ?? []).length > 0) void listFiles(draft);
    },
    [update, replies, listFiles],
  );

  /** May another composer open now? A reply draft gives way (it is saved and closed); any other does not. */
  const giveWay = useCallback(async (): Promise<boolean> => {
    const open = latest.current.view;
    if (!open) return true;
    if (open.draft.replyId === '' || open.busy !== null) {
      latest.current.deps.notify(kOneComposer);
      return false;
    }
    const outcome = await saver.current?.flush();
    if (outcome?.kind === 'failed') return false;
    saver.current?.dispose();
    saver.current = null;
    latest.current.view = null;
    setView(null);
    return true;
  }, []);

  /** Runs the preparation of a composer with the close refused meanwhile. */
  const prepare = useCallback(
    async (work: () => Promise<void>) => {
      if (latest.current.preparing > 0) return;
      latest.current.preparing += 1;
      setPreparing((n) => n + 1);
      await editorOpen(true);
      try {
        await work();
      } finally {
        latest.current.preparing -= 1;
        setPreparing((n) => n - 1);
        if (!latest.current.view) void editorOpen(false);
      }
    },
    [editorOpen],
  );

  const compose = useCallback(async () => {
    const { accounts, selectedAccount, notify } = latest.current.deps;
    const account = senderFor(accounts, selectedAccount);
    if (!canSend(account) || !account) {
      notify(kCannotSend);
      return;
    }
    if (!(await giveWay())) return;
    await prepare(async () => begin(blankDraft(account.id), false));
  }, [giveWay, prepare, begin]);

  const forward = useCallback(
    async (original: Message) => {
      const { accounts, notify } = latest.current.deps;
      const own = accounts.find((a) => a.id === original.accountId);
      const account = canSend(own) ? own : senderFor(accounts, '');
      if (!account || !canSend(account)) {
        notify(kCannotSend);
        return;
      }
      if (!(await giveWay())) return;
      await prepare(async () => begin(forwardDraft(account.id, original), false));
    },
    [giveWay, prepare, begin],
  );

  const openDraft = useCallback(
    async (key: { accountId: string; id: string }) => {
      const { outgoing, notify } = latest.current.deps;
      if (!outgoing) return;
      if (latest.current.view?.draft.id === key.id) return;
      if (!(await giveWay())) return;
      await prepare(async () => {
        try {
          begin(await outgoing.Load(key), true);
        } catch (error) {
          notify(failureText(error, '无法打开草稿，请重试。'));
        }
      });
    },
    [giveWay, prepare, begin],
  );

  const reply = useCallback(
    async (original: Message) => {
      const { outgoing, accounts, notify } = latest.current.deps;
      if (!outgoing) return;
      if (!canSend(accounts.find((a) => a.id === original.accountId))) {
        notify(kCannotSend);
        return;
      }
      const remembered = replies.get(messageRef(original));
      if (remembered) {
        await openDraft({ accountId: original.accountId, id: remembered });
        return;
      }
      if (!(await giveWay())) return;
      await prepare(async () => {
        try {
          const answer = await outgoing.Reply({ accountId: original.accountId, id: original.id });
          begin({ ...answer, subject: answer.subject || replySubject(original.subject) }, false);
        } catch (error) {
          notify(failureText(error, '无法准备回复，请重试。'));
        }
      });
    },
    [replies, openDraft, giveWay, prepare, begin],
  );

  const edit = useCallback(
    (patch: Partial<Pick<Draft, 'to' | 'cc' | 'bcc' | 'subject' | 'body' | 'accountId' | 'attachmentIds'>>) => {
      const open = latest.current.view;
      if (!open || !editableState(open.state) || open.busy === 'sending') return;
      const draft = { ...open.draft, ...patch };
      update({ draft });
      saver.current?.edit(draft);
    },
    [update],
  );

  /** Saves what is pending and closes; false when the last save failed (the composer stays). */
  const finish = useCallback(async (): Promise<boolean> => {
    const open = latest.current.view;
    if (!open) return true;
    const outcome = await saver.current?.flush();
    if (outcome?.kind === 'failed') return false;
    saver.current?.dispose();
    saver.current = null;
    latest.current.view = null;
    setView(null);
    await editorOpen(false);
    latest.current.deps.refresh();
    return true;
  }, [editorOpen]);

  const close = useCallback(async () => {
    if (latest.current.view?.busy) return;
    await finish();
  }, [finish]);

  const saveNow = useCallback(async () => {
    const open = latest.current.view;
    if (!open || open.busy) return;
    if (!editableState(open.state)) {
      await finish();
      return;
    }
    const outcome = await saver.current?.flush(true);
    if (outcome?.kind === 'locked') update({ error: kLockedSave });
  }, [finish, update]);

  const adopt = useCallback(
    (draft: Draft) => {
      saver.current?.adopt(draft);
      update((v) => ({ draft: { ...v.draft, ...draft }, state: draft.state }));
    },
    [update],
  );

  const send = useCallback(async () => {
    const { outgoing, notify, refresh } = latest.current.deps;
    const open = latest.current.view;
    const current = saver.current;
    if (!outgoing || !open || !current || open.busy || !editableState(open.state)) return;
    update({ busy: 'sending', error: '', status: null });
    try {
      const saved = await current.flush(true);
      if (saved.kind === 'failed' || saved.kind === 'locked') {
        if (saved.kind === 'locked') update({ error: kLockedSave });
        return;
      }
      const key = draftKey(open.draft);
      let answer: Draft;
      try {
        answer = await outgoing.Send({ key, revision: current.revisionKnown });
      } catch (error) {
        if (error instanceof DraftError) {
          if (error.draft && error.draft.id === key.id) adopt(error.draft);
          update({ error: failureText(error, '发送失败，请重试。') });
          return;
        }
        // The call itself failed: whether the message left is unknown until the stored draft says.
        try {
          adopt(await outgoing.Load(key));
        } catch {
          adopt({ ...open.draft, revision: current.revisionKnown, state: 'uncertain' });
        }
        update({ error: failureText(error, '发送结果无法确认。') });
        return;
      }
      adopt(answer);
      if (answer.state !== 'sent') return;
      if (answer.replyId !== '') replies.delete(`${answer.accountId}/${answer.replyId}`);
      saver.current?.dispose();
      saver.current = null;
      latest.current.view = null;
      setView(null);
      await editorOpen(false);
      refresh();
      notify(latest.current.deps.texts?.sent ?? kSentToast);
    } finally {
      update({ busy: null });
    }
  }, [update, adopt, editorOpen, replies]);

  const attach = useCallback(async () => {
    const { files } = latest.current.deps;
    const open = latest.current.view;
    const current = saver.current;
    if (!files || !open || !current || open.busy || !editableState(open.state)) return;
    update({ busy: 'attaching', error: '' });
    try {
      const saved = await current.flush(true);
      if (saved.kind === 'failed' || saved.kind === 'locked') return;
      const picked = await files.Pick(draftKey(open.draft));
      if (picked.length === 0) return;
      const view = latest.current.view;
      if (!view) return;
      const attachmentIds = [...(view.draft.attachmentIds ?? []), ...picked.map((f) => f.id)];
      const draft = { ...view.draft, attachmentIds };
      update((v) => ({ draft, files: [...v.files, ...picked] }));
      current.edit(draft);
      await current.flush();
    } catch (error) {
      update({ error: failureText(error, '附件操作失败，请重试。') });
    } finally {
      update({ busy: null });
    }
  }, [update]);

  const detach = useCallback(
    (id: string) => {
      const open = latest.current.view;
      if (!open) return;
      update((v) => ({ files: v.files.filter((f) => f.id !== id) }));
      edit({ attachmentIds: (open.draft.attachmentIds ?? []).filter((a) => a !== id) });
    },
    [edit, update],
  );

  /** Appends a suggested reply to the open reply's body; false with a notice when it cannot. */
  const insertReply = useCallback(
    (text: string): boolean => {
      const { notify } = latest.current.deps;
      const open = latest.current.view;
      if (!open || open.draft.replyId === '') return false;
      if (!editableState(open.state)) {
        notify(kReplyLocked);
        return false;
      }
      const body = open.draft.body === '' ? text : `${open.draft.body}\n\n${text}`;
      if (codePoints(body) > kMaxBody) {
        notify(kReplyTooLong);
        return false;
      }
      edit({ body: clip(body, kMaxBody) });
      return true;
    },
    [edit],
  );

  /** The suggested reply into the reply to `original`, opening that reply first when needed. */
  const replyWith = useCallback(
    async (original: Message, text: string) => {
      const open = latest.current.view;
      if (!open || open.draft.replyId !== original.id || open.draft.accountId !== original.accountId) {
        await reply(original);
      }
      const now = latest.current.view;
      if (now && now.draft.replyId === original.id) insertReply(text);
    },
    [reply, insertReply],
  );

  // The window asks before it closes while a composer is open.
  useEffect(
    () =>
      deps.events.on('outgoing:close', () => {
        const { view: open, preparing: busy, deps: current } = latest.current;
        if (busy > 0 || open?.busy) {
          current.notify(kCloseRefused);
          return;
        }
        void (async () => {
          if (open && !(await finish())) return;
          // Quitting while the window still counts a composer open would only ask again.
          if (!open && !(await editorOpen(false))) return;
          current.quit?.();
        })();
      }),
    [deps.events, finish, editorOpen],
  );

  // Over HTTP there is no close hook: the page saves as it goes away.
  const { outgoing } = deps;
  useEffect(() => {
    if (!outgoing?.SaveOnUnload || !outgoing.CloseOnUnload) return;
    const beforeUnload = () => {
      const pending = saver.current?.unsaved();
      // A draft past the keepalive budget relies on its last autosave, at most 600 ms old.
      if (pending) outgoing.SaveOnUnload?.(pending);
    };
    const pageHide = () => {
      if (latest.current.view || latest.current.preparing > 0) outgoing.CloseOnUnload?.();
    };
    window.addEventListener('beforeunload', beforeUnload);
    window.addEventListener('pagehide', pageHide);
    return () => {
      window.removeEventListener('beforeunload', beforeUnload);
      window.removeEventListener('pagehide', pageHide);
    };
  }, [outgoing]);

  useEffect(() => () => saver.current?.dispose(), []);

  return {
    view, preparing: preparing > 0, compose, reply, forward, openDraft, edit, close, saveNow, send, attach, detach,
    insertReply, replyWith,
  };
}

export type ComposerState = ReturnType<typeof useComposer>;
