// Saving a draft while it is written: 600 ms after the last edit, through one
// queue so that saves never overlap, skipped when nothing changed since the
// last saved copy, never over a draft that is sending or awaiting confirmation.
import { DraftError } from '../bridge/outgoing';
import { type Draft, editableState, forSaving, sameContent, untouched } from './draft';

export const kAutosaveMs = 600;

export const kLockedSave = '发送中的记录或不确定结果不能覆盖，请从草稿箱重新查看。';

export type SaveOutcome =
  | { kind: 'saved'; draft: Draft }
  | { kind: 'skipped' }
  | { kind: 'locked' }
  | { kind: 'failed'; error: unknown };

export interface SaverEvents {
  /** A save went out. */
  saving(): void;
  /** A save answered; `draft` is the stored copy. */
  saved(draft: Draft): void;
  /** A save failed; a locked draft the back end answered with has been adopted already. */
  failed(error: unknown): void;
}

export class DraftSaver {
  private current: Draft;
  private saved: Draft | null;
  private revision: number;
  private stateKnown: string;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private running = 0;

  /** `stored` says whether `initial` came from the back end (it is then the last saved copy). */
  constructor(
    private readonly save: (draft: Draft) => Promise<Draft>,
    initial: Draft,
    stored: boolean,
    private readonly events: SaverEvents,
  ) {
    this.current = initial;
    this.saved = stored ? initial : null;
    this.revision = initial.revision;
    this.stateKnown = initial.state;
  }

  /** The composer's copy changed: save it once the writing pauses. */
  edit(draft: Draft): void {
    this.current = draft;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.enqueue();
    }, kAutosaveMs);
  }

  /**
   * Saves now (after the saves already queued) and resolves with what this
   * save did. `create` saves a draft that was never stored even when nothing
   * was written into it yet (files can only be attached to a stored draft).
   */
  flush(create = false): Promise<SaveOutcome> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    return this.enqueue(create);
  }

  /** Stops a pending autosave without saving. */
  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** A draft the back end answered with elsewhere (a send): its revision and state are now the known ones. */
  adopt(draft: Draft): void {
    this.saved = draft;
    this.current = { ...this.current, ...draft };
    this.revision = draft.revision;
    this.stateKnown = draft.state;
  }

  get revisionKnown(): number {
    return this.revision;
  }

  get state(): string {
    return this.stateKnown;
  }

  /** Saves queued, running or waiting for the pause. */
  get pending(): boolean {
    return this.timer !== null || this.running > 0;
  }

  /** The copy that would be saved now, as the request carries it; null when no save is needed. */
  unsaved(create = false): Draft | null {
    if (!editableState(this.stateKnown)) return null;
    if (this.saved ? sameContent(this.current, this.saved) : !create && untouched(this.current)) return null;
    return forSaving(this.current, this.revision);
  }

  private enqueue(create = false): Promise<SaveOutcome> {
    this.running += 1;
    const run = this.queue.then(() => this.run(create)).finally(() => {
      this.running -= 1;
    });
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async run(create: boolean): Promise<SaveOutcome> {
    if (!editableState(this.stateKnown)) return { kind: 'locked' };
    const request = this.unsaved(create);
    if (!request) return { kind: 'skipped' };
    this.events.saving();
    try {
      const answer = await this.save(request);
      this.saved = answer;
      this.revision = answer.revision;
      this.stateKnown = answer.state;
      this.events.saved(answer);
      return { kind: 'saved', draft: answer };
    } catch (error) {
      // A conflict answers with the stored draft: if it can no longer be written, it is the truth to show.
      if (error instanceof DraftError && error.draft && error.draft.id === request.id && !editableState(error.draft.state)) {
        this.adopt(error.draft);
      }
      this.events.failed(error);
      return { kind: 'failed', error };
    }
  }
}
