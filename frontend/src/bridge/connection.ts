// Decides once, at load, how this page reaches the back end: the desktop
// window's handler, the HTTP bridge, or nothing (the browser preview).
import { EventHub } from './events';
import { HttpTransport, type MessageHandler, type Transport, WindowTransport } from './transport';

export type Connection =
  | { kind: 'window'; transport: Transport }
  | { kind: 'http'; transport: HttpTransport }
  | { kind: 'token-missing' }
  | { kind: 'browser-preview' };

export const kTokenStorageKey = 'quorvel.bridgeToken';

const tokenPattern = /^[A-Za-z0-9_-]{16,512}$/;

interface PageWindow {
  webkit?: { messageHandlers?: { quorvel?: MessageHandler } };
  __quorvelSecret?: unknown;
}

function windowHandler(win: Window): MessageHandler | undefined {
  const handler = (win as unknown as PageWindow).webkit?.messageHandlers?.quorvel;
  return handler && typeof handler.postMessage === 'function' ? handler : undefined;
}

/** Takes the secret the shell's top-frame script left, so no later script can read it. */
function takeSecret(win: Window): string {
  const page = win as unknown as PageWindow;
  const secret = page.__quorvelSecret;
  try {
    delete page.__quorvelSecret;
  } catch {
    // A non-configurable property stays; the value is already ours.
  }
  return typeof secret === 'string' ? secret : '';
}

/** Moves a token from the address fragment into session storage and out of the address bar. */
function takeToken(win: Window): string {
  const fragment = new URLSearchParams(win.location.hash.replace(/^#/, ''));
  const fromAddress = fragment.get('token');
  let storage: Storage | undefined;
  try {
    storage = win.sessionStorage;
  } catch {
    storage = undefined;
  }
  if (fromAddress !== null) {
    win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search);
    if (tokenPattern.test(fromAddress)) {
      try {
        storage?.setItem(kTokenStorageKey, fromAddress);
      } catch {
        // Without storage a reload needs the address again; the session still works.
      }
      return fromAddress;
    }
  }
  const stored = storage?.getItem(kTokenStorageKey) ?? '';
  return tokenPattern.test(stored) ? stored : '';
}

export function detectConnection(win: Window, fetcher?: typeof fetch): Connection {
  const handler = windowHandler(win);
  if (handler) return { kind: 'window', transport: new WindowTransport(handler, takeSecret(win)) };
  const token = takeToken(win);
  if (token) return { kind: 'http', transport: new HttpTransport(token, fetcher) };
  if (win.document.querySelector('meta[name="quorvel-bridge"][content="http"]')) return { kind: 'token-missing' };
  return { kind: 'browser-preview' };
}

/**
 * Makes window.__quorvel.emit the shell's way in for events, and .on a way for
 * top-frame scripts to listen; it cannot be replaced afterwards.
 */
export function installEventEntry(win: Window, hub: EventHub): void {
  const entry = Object.freeze({
    emit: (name: string, payload: unknown) => hub.emit(name, payload),
    on: (name: string, listener: (payload: unknown) => void) => hub.on(name, listener),
  });
  Object.defineProperty(win, '__quorvel', { value: entry, writable: false, configurable: false });
}
