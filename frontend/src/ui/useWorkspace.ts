// The reading workspace's state: accounts, counts, the list of the current
// scope with its pages, the open message, flag and folder changes and batches.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { MailboxApi } from '../bridge/objects';
import { failureText } from '../bridge/errors';
import type { Params } from '../i18n/translate';
import { batchNotice, runBatch } from '../mail/batch';
import {
  appendPage, beginLoad, emptyList, Generations, inFolderScope, initialScope, type ListScope, type ListState,
  type LoadResult, ReloadScheduler, requestFor, sameScope,
} from '../mail/listing';
import type { Tracked } from '../mail/startup';
import { type Account, type Counts, type Message, messageRef, type UpdateRequest } from '../mail/types';

export type Notify = (text: string, params?: Params) => void;

export type FlagChange = Pick<UpdateRequest, 'unread' | 'starred' | 'folder'>;

export type BatchKind = 'read' | 'unread' | 'star' | 'unstar' | 'archive' | 'trash' | 'inbox';

const batchChanges: Record<BatchKind, FlagChange> = {
  read: { unread: false },
  unread: { unread: true },
  star: { starred: true },
  unstar: { starred: false },
  archive: { folder: 'archive' },
  trash: { folder: 'trash' },
  inbox: { folder: 'inbox' },
};

const moveNotices: Record<string, string> = {
  trash: '已移至「已删除」，可随时恢复',
  archive: '邮件已归档',
  inbox: '邮件已移回收件箱',
};

export interface SessionSettings {
  markReadOnOpen: boolean;
}

type Phase = 'loading' | 'ready' | 'error';

export interface BatchProgress {
  done: number;
  total: number;
}

const keyOf = (m: Message) => ({ accountId: m.accountId, id: m.id });

/** Message bodies kept for quick reopening; the oldest go first. */
const kCachedBodies = 200;

function remember(bodies: Map<string, Message>, ref: string, message: Message): void {
  bodies.delete(ref);
  bodies.set(ref, message);
  while (bodies.size > kCachedBodies) bodies.delete(bodies.keys().next().value as string);
}

interface FirstState {
  accounts: Account[];
  counts: Counts | null;
  list: ListState;
  listPhase: Phase;
  openRef: string | null;
  openContent: Message | null;
  seeded: boolean;
}

/**
 * The first state of the workspace: empty while loading, or already the
 * initial scope's list with its first message open when the start-up load
 * answered before the first render, so that the first frame shows the list.
 */
function firstState(initial: Tracked<LoadResult> | undefined): FirstState {
  const settled = initial?.settled;
  if (!settled || settled.state !== 'fulfilled') {
    return { accounts: [], counts: null, list: emptyList, listPhase: 'loading', openRef: null, openContent: null, seeded: false };
  }
  const { accounts, counts, list, firstBody } = settled.value;
  const head = list.items[0];
  const opened = head !== undefined && firstBody !== null;
  return {
    accounts,
    counts,
    list,
    listPhase: 'ready',
    openRef: opened ? messageRef(head) : null,
    openContent: opened ? firstBody : null,
    seeded: true,
  };
}

export function useWorkspace(mailbox: MailboxApi, notify: Notify, settings: SessionSettings, initial?: Tracked<LoadResult>) {
  const [first] = useState(() => firstState(initial));
  const [accounts, setAccounts] = useState<Account[]>(first.accounts);
  const [counts, setCounts] = useState<Counts | null>(first.counts);
  const [scope, setScopeState] = useState<ListScope>(initialScope);
  const [list, setList] = useState<ListState>(first.list);
  const [listPhase, setListPhase] = useState<Phase>(first.listPhase);
  const [listError, setListError] = useState('');
  const [pagePhase, setPagePhase] = useState<'idle' | 'loading' | 'error'>('idle');
  const [openRef, setOpenRef] = useState<string | null>(first.openRef);
  const [openContent, setOpenContent] = useState<Message | null>(first.openContent);
  const [bodyPhase, setBodyPhase] = useState<Phase>('ready');
  const [checked, setChecked] = useState<ReadonlySet<string>>(new Set());
  const [batch, setBatch] = useState<BatchProgress | null>(null);

  // Mirrors of the state for callbacks that outlive a render.
  const latest = useRef({ scope, list, openRef, settings, notify });
  latest.current = { scope, list, openRef, settings, notify };
  const generations = useRef(new Generations()).current;
  const bodies = useRef(new Map<string, Message>()).current;
  const openTicket = useRef(0);
  const pageInFlight = useRef(false);
  const batchCancelled = useRef(false);
  const anchor = useRef<string | null>(null);
  // The start-up load stands in for the first reload of the initial scope, once.
  const pendingInitial = useRef(first.seeded ? undefined : initial);
  const skipFirstReload = useRef(first.seeded);
  if (first.openRef !== null && first.openContent !== null && !bodies.has(first.openRef)) {
    remember(bodies, first.openRef, first.openContent);
  }

  const showBody = useCallback(
    async (ref: string | null) => {
      const ticket = ++openTicket.current;
      latest.current.openRef = ref;
      setOpenRef(ref);
      if (ref === null) {
        setOpenContent(null);
        setBodyPhase('ready');
        return;
      }
      const cached = bodies.get(ref);
      if (cached) {
        setOpenContent(cached);
        setBodyPhase('ready');
        return;
      }
      setOpenContent(null);
      setBodyPhase('loading');
      const [accountId, id] = splitRef(ref);
      try {
        const message = await mailbox.Get({ accountId, id });
        remember(bodies, ref, message);
        if (ticket !== openTicket.current) return;
        setOpenContent(message);
        setBodyPhase('ready');
      } catch {
        if (ticket === openTicket.current) setBodyPhase('error');
      }
    },
    [mailbox, bodies],
  );

  const refreshCounts = useCallback(async () => {
    try {
      setCounts(await mailbox.Counts(requestFor(latest.current.scope, 0)));
    } catch {
      // The badges keep their last numbers; the next load corrects them.
    }
  }, [mailbox]);

  /** Loads the scope; resolves false when the load failed (a load overtaken by a newer one counts as done). */
  const reload = useCallback(
    async (target: ListScope, keep: number): Promise<boolean> => {
      const generation = generations.begin();
      if (keep === 0) setListPhase('loading');
      setPagePhase('idle');
      const startup = pendingInitial.current;
      pendingInitial.current = undefined;
      // The first listed message is read before the list is shown, unless it is cached or the open one stays.
      const wantBody = (loaded: ListState) => {
        const current = latest.current.openRef;
        const head = loaded.items[0];
        if (!head || (current !== null && loaded.items.some((m) => messageRef(m) === current))) return false;
        return head.folder === 'drafts' || !bodies.has(messageRef(head));
      };
      try {
        const result =
          startup && keep === 0 && sameScope(target, initialScope)
            ? await startup.promise
            : await beginLoad(mailbox, target, { keep, wantBody }).result;
        if (!generations.isCurrent(generation)) return true;
        for (const item of result.list.items) {
          if (item.folder === 'drafts') bodies.delete(messageRef(item));
        }
        const current = latest.current.openRef;
        const keepOpen = current !== null && result.list.items.some((m) => messageRef(m) === current);
        const first = result.list.items[0];
        const shown = keepOpen ? current : first ? messageRef(first) : null;
        if (!keepOpen && first && result.firstBody) remember(bodies, messageRef(first), result.firstBody);
        setAccounts(result.accounts);
        setCounts(result.counts);
        setList(result.list);
        setListPhase('ready');
        setListError('');
        setChecked((previous) => {
          const present = new Set(result.list.items.map(messageRef));
          const kept = [...previous].filter((ref) => present.has(ref));
          return kept.length === previous.size ? previous : new Set(kept);
        });
        if (!keepOpen) void showBody(shown);
        return true;
      } catch (error) {
        if (!generations.isCurrent(generation)) return true;
        setListPhase('error');
        setListError(failureText(error, '无法读取本地邮件。'));
        return false;
      }
    },
    [mailbox, generations, bodies, showBody],
  );

  useEffect(() => {
    // A start-up load whose first body could not be read opens that message now, showing its own failure.
    const head = first.list.items[0];
    if (first.seeded && first.openRef === null && head) void showBody(messageRef(head));
  }, [first, showBody]);

  const scheduler = useMemo(() => new ReloadScheduler((s) => void reload(s, 0)), [reload]);

  useEffect(() => {
    if (skipFirstReload.current) {
      skipFirstReload.current = false;
      return;
    }
    scheduler.request(scope);
    return () => scheduler.cancel();
  }, [scheduler, scope]);

  const setScope = useCallback((patch: Partial<ListScope>) => {
    setScopeState((previous) => ({ ...previous, ...patch }));
    setChecked(new Set());
  }, []);

  const refresh = useCallback(
    () => reload(latest.current.scope, latest.current.list.items.length),
    [reload],
  );

  const loadMore = useCallback(async () => {
    const { scope: current, list: shown } = latest.current;
    if (!shown.hasMore || pageInFlight.current) return;
    const generation = generations.latest();
    pageInFlight.current = true;
    setPagePhase('loading');
    try {
      const page = await mailbox.List(requestFor(current, shown.items.length));
      if (!generations.isCurrent(generation)) return;
      setList((previous) => appendPage(previous, page));
      setPagePhase('idle');
    } catch {
      if (generations.isCurrent(generation)) setPagePhase('error');
    } finally {
      pageInFlight.current = false;
    }
  }, [mailbox, generations]);

  /** Puts an updated message in place, or out of the list when it left the folder shown. */
  const applyUpdated = useCallback(
    (updated: Message) => {
      const ref = messageRef(updated);
      const cached = bodies.get(ref);
      if (cached) {
        bodies.set(ref, { ...cached, unread: updated.unread, starred: updated.starred, folder: updated.folder });
      }
      const { list: shown, scope: current, openRef: open } = latest.current;
      const index = shown.items.findIndex((m) => messageRef(m) === ref);
      if (index < 0) return;
      if (inFolderScope(updated, current.folder)) {
        setList((previous) => ({
          ...previous,
          items: previous.items.map((m) =>
            messageRef(m) === ref ? { ...m, unread: updated.unread, starred: updated.starred, folder: updated.folder } : m,
          ),
        }));
        return;
      }
      const remaining = shown.items.filter((m) => messageRef(m) !== ref);
      setList((previous) => ({
        ...previous,
        items: previous.items.filter((m) => messageRef(m) !== ref),
        total: Math.max(0, previous.total - 1),
      }));
      latest.current.list = { ...shown, items: remaining };
      setChecked((previous) => {
        if (!previous.has(ref)) return previous;
        const next = new Set(previous);
        next.delete(ref);
        return next;
      });
      if (open === ref) {
        const neighbour = remaining[Math.min(index, remaining.length - 1)];
        void showBody(neighbour ? messageRef(neighbour) : null);
      }
    },
    [bodies, showBody],
  );

  const change = useCallback(
    async (message: Message, patch: FlagChange) => {
      try {
        const updated = await mailbox.Update({ key: keyOf(message), ...patch });
        applyUpdated(updated);
        if (patch.folder) latest.current.notify(moveNotices[patch.folder]);
        void refreshCounts();
      } catch (error) {
        latest.current.notify(failureText(error, '保存邮件状态失败，请重试。'));
      }
    },
    [mailbox, applyUpdated, refreshCounts],
  );

  const open = useCallback(
    (ref: string) => {
      void showBody(ref);
      const item = latest.current.list.items.find((m) => messageRef(m) === ref);
      if (item && item.unread && latest.current.settings.markReadOnOpen) void change(item, { unread: false });
    },
    [showBody, change],
  );

  const markAllRead = useCallback(async () => {
    const unread = latest.current.list.items.filter((m) => m.unread);
    let firstError: unknown;
    for (const message of unread) {
      try {
        applyUpdated(await mailbox.Update({ key: keyOf(message), unread: false }));
      } catch (error) {
        firstError ??= error;
      }
    }
    void refreshCounts();
    if (firstError === undefined) latest.current.notify('当前列表已全部标为已读');
    else latest.current.notify(failureText(firstError, '保存邮件状态失败，请重试。'));
  }, [mailbox, applyUpdated, refreshCounts]);

  const toggleChecked = useCallback((ref: string, range: boolean) => {
    const items = latest.current.list.items.map(messageRef);
    setChecked((previous) => {
      const next = new Set(previous);
      const from = anchor.current === null ? -1 : items.indexOf(anchor.current);
      const to = items.indexOf(ref);
      if (range && from >= 0 && to >= 0) {
        const [low, high] = from < to ? [from, to] : [to, from];
        for (let i = low; i <= high; i++) next.add(items[i]);
      } else if (next.has(ref)) {
        next.delete(ref);
      } else {
        next.add(ref);
      }
      return next;
    });
    anchor.current = ref;
  }, []);

  const clearChecked = useCallback(() => {
    setChecked(new Set());
    anchor.current = null;
  }, []);

  const checkAll = useCallback(() => {
    setChecked(new Set(latest.current.list.items.map(messageRef)));
  }, []);

  const startBatch = useCallback(
    async (kind: BatchKind, refs: readonly string[]) => {
      const byRef = new Map(latest.current.list.items.map((m) => [messageRef(m), m]));
      const targets = refs.map((ref) => byRef.get(ref)).filter((m): m is Message => m !== undefined);
      batchCancelled.current = false;
      const outcome = await runBatch(
        targets,
        async (message) => {
          await mailbox.Update({ key: keyOf(message), ...batchChanges[kind] });
        },
        (done, total) => setBatch({ done, total }),
        () => batchCancelled.current,
      );
      setBatch(null);
      setChecked(new Set());
      anchor.current = null;
      const [text, params] = batchNotice(outcome);
      latest.current.notify(text, params);
      await reload(latest.current.scope, latest.current.list.items.length);
    },
    [mailbox, reload],
  );

  const cancelBatch = useCallback(() => {
    batchCancelled.current = true;
  }, []);

  const reopen = useCallback(() => {
    const ref = latest.current.openRef;
    if (ref !== null) void showBody(ref);
  }, [showBody]);

  /** A message's content read again from its server replaces the stored one shown and cached. */
  const adoptContent = useCallback(
    (message: Message) => {
      const ref = messageRef(message);
      remember(bodies, ref, message);
      if (latest.current.openRef === ref) setOpenContent(message);
    },
    [bodies],
  );

  return {
    accounts, counts, scope, list, listPhase, listError, pagePhase, openRef, openContent, bodyPhase, checked, batch,
    setScope, refresh, loadMore, open, reopen, adoptContent, change, markAllRead, toggleChecked, clearChecked, checkAll,
    startBatch, cancelBatch,
  };
}

export type WorkspaceState = ReturnType<typeof useWorkspace>;

function splitRef(ref: string): [string, string] {
  const slash = ref.indexOf('/');
  return [ref.slice(0, slash), ref.slice(slash + 1)];
}
