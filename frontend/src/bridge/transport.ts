// The carriers of bound calls: the desktop window's script message handler and
// the loopback HTTP bridge. Both answer a call with the method's envelope.
import { EventHub } from './events';
import { BridgeError, unauthorized, unreachable } from './errors';
import { EventStreamParser, eventPayload } from './sse';

export interface Transport {
  readonly carrier: 'window' | 'http';
  /** Sends a call and resolves with the raw answer (the envelope, or null for fire-and-forget methods). */
  call(object: string, method: string, args: readonly unknown[]): Promise<unknown>;
}

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

export class WindowTransport implements Transport {
  readonly carrier = 'window';
  private readonly post: (message: unknown) => Promise<unknown> | unknown;

  constructor(handler: MessageHandler, private readonly secret: string) {
    // Bound once so later changes to the handler object cannot redirect calls.
    this.post = handler.postMessage.bind(handler);
  }

  async call(object: string, method: string, args: readonly unknown[]): Promise<unknown> {
    try {
      return await this.post({ object, method, args: [...args], secret: this.secret });
    } catch {
      throw unreachable();
    }
  }
}

export class HttpTransport implements Transport {
  readonly carrier = 'http';

  constructor(
    private readonly token: string,
    private readonly fetcher: typeof fetch = fetch.bind(globalThis),
  ) {}

  async call(object: string, method: string, args: readonly unknown[]): Promise<unknown> {
    let response: Response;
    try {
      response = await this.fetcher(`/bridge/${encodeURIComponent(object)}/${encodeURIComponent(method)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
      });
    } catch {
      throw unreachable();
    }
    if (response.status === 401) throw unauthorized();
    if (!response.ok) throw unreachable();
    const text = await response.text();
    if (text === '') return null;
    try {
      return JSON.parse(text);
    } catch {
      throw new BridgeError('BAD_RESPONSE', '本地服务返回了无法识别的结果。');
    }
  }

  /** Answers a dialog the back end asked the page for (the HTTP bridge has no desktop). */
  async answerDialog(
    id: string,
    answer: { action: 'cancel' | 'save' | 'files' } | { action: 'folder'; path: string },
  ): Promise<void> {
    await this.post(`/dialog/${encodeURIComponent(id)}`, JSON.stringify(answer), 'application/json');
  }

  /** Hands one chosen file to an open-files dialog, as its raw bytes. */
  async uploadDialogFile(id: string, name: string, data: Blob): Promise<void> {
    await this.post(`/dialog/${encodeURIComponent(id)}/file?name=${encodeURIComponent(name)}`, data, 'application/octet-stream');
  }

  /** A file the back end staged for the page (a saved or opened attachment), taken once. */
  async download(id: string): Promise<Blob> {
    let response: Response;
    try {
      response = await this.fetcher(`/download/${encodeURIComponent(id)}`, {
        headers: { Authorization: `Bearer ${this.token}` },
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
      });
    } catch {
      throw unreachable();
    }
    if (response.status === 401) throw unauthorized();
    if (!response.ok) throw new BridgeError('DOWNLOAD_FAILED', '文件暂时无法下载，请重试。');
    return response.blob();
  }

  private async post(path: string, body: BodyInit, type: string): Promise<void> {
    let response: Response;
    try {
      response = await this.fetcher(path, {
        method: 'POST',
        headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': type },
        body,
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
      });
    } catch {
      throw unreachable();
    }
    if (response.status === 401) throw unauthorized();
    if (!response.ok) throw new BridgeError('DIALOG_REFUSED', '本地服务未接受此文件操作，请重试。');
  }

  /**
   * Sends a call in a request that the browser completes after the page has
   * gone, without waiting for its answer. The browser refuses keepalive bodies
   * past 64 KiB in all; `budget` (bytes of the body) keeps a call within it.
   */
  sendKeepalive(object: string, method: string, args: readonly unknown[], budget: number): boolean {
    const body = JSON.stringify(args);
    if (new TextEncoder().encode(body).length > budget) return false;
    try {
      void this.fetcher(`/bridge/${encodeURIComponent(object)}/${encodeURIComponent(method)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
        body,
        keepalive: true,
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
      }).catch(() => undefined);
      return true;
    } catch {
      return false;
    }
  }

  /**
   * Reads GET /events and hands each event to the hub until the signal aborts.
   * fetch (not EventSource) so the token travels in a header; reconnects with
   * a growing pause after a dropped stream, and gives up on a refused token.
   */
  async listen(hub: EventHub, signal: AbortSignal): Promise<void> {
    let pause = 500;
    while (!signal.aborted) {
      let refused = false;
      try {
        const response = await this.fetcher('/events', {
          headers: { Authorization: `Bearer ${this.token}`, Accept: 'text/event-stream' },
          cache: 'no-store',
          credentials: 'omit',
          referrerPolicy: 'no-referrer',
          signal,
        });
        refused = response.status === 401;
        if (response.ok && response.body) {
          pause = 500;
          const parser = new EventStreamParser();
          const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            for (const event of parser.feed(value)) hub.emit(event.name, eventPayload(event.data));
          }
        }
      } catch {
        // Dropped or oversized stream: reconnect below.
      }
      if (refused || signal.aborted) return;
      await new Promise((resolve) => setTimeout(resolve, pause));
      pause = Math.min(pause * 2, 10_000);
    }
  }
}
