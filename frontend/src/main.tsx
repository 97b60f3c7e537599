// Entry of the page. The bridge boot module comes first so that the event
// entry point exists and the token has left the address bar before anything
// renders. Over the bridge the first load goes out at once, and the first
// render waits briefly for it, so that the first frame already shows the list
// instead of a notice and an empty workspace.
import './bridge/boot';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { connection } from './bridge/boot';
import { bridgedMailbox, type MailboxApi } from './bridge/objects';
import type { OutgoingApi } from './bridge/outgoing';
import { beginStartup, settleWithin, type Startup } from './mail/startup';
import { App } from './ui/App';
import './styles/app.css';

/** How long the first render waits for the first load before showing the start-up notice. */
const kFirstRenderWaitMs = 150;

async function start() {
  let mailbox: MailboxApi | null = null;
  let startup: Startup | null = null;
  let previewOutgoing: OutgoingApi | null = null;
  if (connection.kind === 'window' || connection.kind === 'http') {
    mailbox = bridgedMailbox(connection.transport);
    startup = beginStartup(mailbox);
    await settleWithin(startup, kFirstRenderWaitMs);
  } else if (connection.kind === 'browser-preview') {
    // The demo data is only ever loaded where no back end exists.
    const preview = (await import('./bridge/preview')).previewBackEnd();
    mailbox = preview.mailbox;
    previewOutgoing = preview.outgoing;
  }
  createRoot(document.getElementById('root') as HTMLElement).render(
    <StrictMode>
      <App mailbox={mailbox} startup={startup} previewOutgoing={previewOutgoing} />
    </StrictMode>,
  );
}

void start();
