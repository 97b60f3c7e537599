// Incremental reader of a server-sent event stream (HTML Living Standard,
// "Parsing an event stream"), fed with decoded text chunks of any size.

export interface StreamEvent {
  name: string;
  data: string;
}

/** Refuses streams whose pending line grows past this many characters. */
export const kMaxPendingEventText = 8 * 1024 * 1024;

export class EventStreamParser {
  private pending = '';
  private name = '';
  private data: string[] = [];
  private sawCarriageReturn = false;

  /** Feeds a chunk; returns the events it completed. Throws when a line is oversized. */
  feed(chunk: string): StreamEvent[] {
    const events: StreamEvent[] = [];
    let text = chunk;
    if (this.sawCarriageReturn && text.startsWith('\n')) text = text.slice(1);
    this.sawCarriageReturn = false;
    let start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c !== 10 && c !== 13) continue;
      this.line(this.pending + text.slice(start, i), events);
      this.pending = '';
      if (c === 13) {
        if (i + 1 < text.length) {
          if (text.charCodeAt(i + 1) === 10) i++;
        } else {
          this.sawCarriageReturn = true;
        }
      }
      start = i + 1;
    }
    this.pending += text.slice(start);
    if (this.pending.length > kMaxPendingEventText) throw new Error('event stream line too long');
    return events;
  }

  private line(line: string, events: StreamEvent[]): void {
    if (line === '') {
      if (this.name || this.data.length > 0) {
        events.push({ name: this.name || 'message', data: this.data.join('\n') });
      }
      this.name = '';
      this.data = [];
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.name = value;
    else if (field === 'data') this.data.push(value);
  }
}

/** The payload of an event: its data as JSON, or null when it has none or it does not parse. */
export function eventPayload(data: string): unknown {
  if (data === '') return null;
  try {
    return JSON.parse(data);
  } catch {
    return null;
  }
}
