// Named events from the back end, fanned out to the page's listeners.
// Both carriers feed the same hub; listeners never see which one delivered.

export type EventListener = (payload: unknown) => void;

export class EventHub {
  private readonly listeners = new Map<string, Set<EventListener>>();

  on(name: string, listener: EventListener): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(name);
    };
  }

  emit(name: string, payload: unknown): void {
    if (typeof name !== 'string') return;
    for (const listener of [...(this.listeners.get(name) ?? [])]) {
      try {
        listener(payload);
      } catch (error) {
        // One faulty listener must not keep the others from hearing the event.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }
}
