// Reading the sync snapshot over and over: once at once, then 900 ms after
// each answer (chained, never on a fixed interval, so slow answers never pile
// up), not while the page is hidden, and at once when it shows again.
import type { SyncSnapshot } from '../bridge/synchronization';

export const kSyncPollMs = 900;

export interface PollerEvents {
  /** An answer that differs from the previous one (by its JSON text). */
  changed(snapshot: SyncSnapshot): void;
  /** A read failed. */
  failed(error: unknown): void;
  /** A read succeeded (changed or not). */
  reached(): void;
}

export class StatusPoller {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private reading = false;
  private stopped = true;
  private lastText = '';

  constructor(
    private readonly read: () => Promise<SyncSnapshot>,
    private readonly events: PollerEvents,
    private readonly hidden: () => boolean,
  ) {}

  start(): void {
    this.stopped = false;
    void this.once();
  }

  stop(): void {
    this.stopped = true;
    this.clear();
  }

  /** The page was hidden or shown again. */
  visibilityChanged(): void {
    if (this.hidden()) this.clear();
    else if (this.timer === null) void this.once();
  }

  private clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    if (this.stopped || this.hidden() || this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.once();
    }, kSyncPollMs);
  }

  private async once(): Promise<void> {
    if (this.reading || this.stopped) return;
    this.reading = true;
    try {
      const snapshot = await this.read();
      if (this.stopped) return;
      const text = JSON.stringify(snapshot);
      if (text !== this.lastText) {
        this.lastText = text;
        this.events.changed(snapshot);
      }
      this.events.reached();
    } catch (error) {
      this.lastText = '';
      if (!this.stopped) this.events.failed(error);
    } finally {
      this.reading = false;
      this.schedule();
    }
  }
}
