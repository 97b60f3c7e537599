// The page's start-up over the bridge: the first load (Accounts, List, Counts,
// then the first message's Get) goes out as soon as the page runs, before
// React has rendered anything. The mode is decided from that Accounts alone;
// an Accounts that fails or reports no mode is asked again behind the start-up
// notice, and the rest of that first load is then never shown.
import { BridgeError, failureText } from '../bridge/errors';
import type { MailboxApi } from '../bridge/objects';
import { beginLoad, initialScope, type LoadResult } from './listing';
import type { AccountsResult } from './types';

export type Mode = 'local-mail' | 'local-preview' | 'browser-preview';

export type Settled<T> =
  | { state: 'pending' }
  | { state: 'fulfilled'; value: T }
  | { state: 'rejected'; error: unknown };

/** A promise whose outcome can also be read synchronously once it is known. */
export class Tracked<T> {
  settled: Settled<T> = { state: 'pending' };

  constructor(readonly promise: Promise<T>) {
    promise.then(
      (value) => {
        this.settled = { state: 'fulfilled', value };
      },
      (error: unknown) => {
        this.settled = { state: 'rejected', error };
      },
    );
  }
}

export interface Startup {
  accounts: Tracked<AccountsResult>;
  load: Tracked<LoadResult>;
}

/** Issues the first load of the workspace's initial scope, with the first message's body. */
export function beginStartup(mailbox: MailboxApi): Startup {
  const pending = beginLoad(mailbox, initialScope, { wantBody: () => true });
  return { accounts: new Tracked(pending.accounts), load: new Tracked(pending.result) };
}

/** Resolves once the first load has settled, or after `ms`, whichever comes first. */
export function settleWithin(startup: Startup, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    startup.load.promise.then(done, done);
  });
}

/** The page's mode from a bridged Accounts answer; null when it reported none (start-up failed). */
export function bridgedMode(result: AccountsResult): Mode | null {
  if (result.mode === '') return null;
  return result.mode === 'local-preview' ? 'local-preview' : 'local-mail';
}

/** The mode known without waiting: the first Accounts has already answered with one. */
export function settledMode(startup: Startup): Mode | null {
  const settled = startup.accounts.settled;
  return settled.state === 'fulfilled' ? bridgedMode(settled.value) : null;
}

export interface ModeListener {
  /** `fromStartup`: decided by the first load's own Accounts, so the rest of that load may be shown. */
  mode(mode: Mode, fromStartup: boolean): void;
  /** A failed attempt; `fatal` when asking again cannot help (the token was refused). */
  failed(text: string, fatal: boolean): void;
}

const kRetryBaseMs = 500;
const kRetryMaxMs = 5000;

/**
 * Asks for the mode until the back end answers with one: first the start-up
 * load's Accounts, then fresh Accounts calls with a growing pause. Returns a
 * function that stops asking.
 */
export function watchMode(first: Promise<AccountsResult> | null, mailbox: MailboxApi, listener: ModeListener): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let failures = 0;
  const ask = async (answer: Promise<AccountsResult>, fromStartup: boolean) => {
    try {
      const result = await answer;
      if (stopped) return;
      const mode = bridgedMode(result);
      if (mode === null) throw new BridgeError('STORAGE_ERROR', '');
      listener.mode(mode, fromStartup);
    } catch (error) {
      if (stopped) return;
      const fatal = error instanceof BridgeError && error.code === 'UNAUTHORIZED';
      listener.failed(failureText(error, '无法读取本地邮件。'), fatal);
      if (fatal) return;
      failures += 1;
      timer = setTimeout(() => void ask(mailbox.Accounts(), false), Math.min(kRetryBaseMs * 2 ** failures, kRetryMaxMs));
    }
  };
  void ask(first ?? mailbox.Accounts(), first !== null);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
