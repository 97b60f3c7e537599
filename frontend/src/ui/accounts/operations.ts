// The account wizard's running tests and connects, each under its own
// operation id, so that closing the wizard cancels whatever still runs.
import { randomUUID } from '../../uuid';

export class Operations {
  private readonly running = new Set<string>();
  private closed = false;

  constructor(private readonly cancel: (id: string) => Promise<void>) {}

  /** Runs one attempt under a fresh id; the id is dropped when the attempt ends. */
  async run<T>(attempt: (id: string) => Promise<T>): Promise<T> {
    const id = randomUUID();
    this.running.add(id);
    try {
      return await attempt(id);
    } finally {
      this.running.delete(id);
    }
  }

  get busy(): boolean {
    return this.running.size > 0;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  /** Cancels every attempt still running; the back end also takes an id it has not yet seen. */
  close(): void {
    this.closed = true;
    for (const id of this.running) void this.cancel(id).catch(() => undefined);
    this.running.clear();
  }
}
