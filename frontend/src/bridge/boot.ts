// Runs before any other module of the page: installs the event entry point and
// settles the connection, taking the bridge token out of the address bar.
import { detectConnection, installEventEntry } from './connection';
import { EventHub } from './events';

export const events = new EventHub();
installEventEntry(window, events);

export const connection = detectConnection(window);

if (connection.kind === 'http') {
  const stop = new AbortController();
  window.addEventListener('pagehide', () => stop.abort(), { once: true });
  void connection.transport.listen(events, stop.signal);
}
