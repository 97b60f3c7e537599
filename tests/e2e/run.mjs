// End-to-end runs of the built page in Debian's Chromium. Build the page
// first (`npm run build` in frontend/); `npm run e2e` does both.
import { existsSync } from 'node:fs';
import { launchBrowser } from './browser.mjs';
import { browserPreview, distDir, missingToken } from './preview.mjs';
import { windowCarrier } from './frame.mjs';
import { windowClosing } from './closing.mjs';
import { readerAttachments } from './files.mjs';
import { assistantPanel } from './assistant.mjs';
import { ensureScreenshotDir, runTests } from './harness.mjs';
import { remoteImages } from './images.mjs';
import { icloudAliases } from './icloud.mjs';
import { wizardCustomImap } from './accounts.mjs';
import { analysisAgainstChatPeer } from './analysis.mjs';
import { microsoftSignIn } from './microsoft.mjs';
import { assistantSettings, pop3AccountSettings, storageSettings } from './settings.mjs';
import { relayImport } from './relay.mjs';
import { servedPreferences, servedPreview } from './serve.mjs';
import { attachmentDownload, composeAndSend, composeWithUpload, manualSync, reloadBeforeAutosave, replyAndReload, startMailWorld, toolPanel } from './mail.mjs';

if (!existsSync(`${distDir}index.html`)) {
  console.error('frontend/dist is missing: run `npm run build` in frontend/ first');
  process.exit(1);
}
ensureScreenshotDir();
const browser = await launchBrowser();
let ok = false;
// One served instance with a real account, started for the first test that writes mail.
let world = null;
const withWorld = (test) => async () => {
  world ??= await startMailWorld();
  await test(browser, world);
};
try {
  ok = await runTests([
    { name: 'browser preview: list, read, search, star, trash and back, language and theme', run: () => browserPreview(browser) },
    { name: 'bridge marker without a token: a notice instead of demo data', run: () => missingToken(browser) },
    { name: 'window carrier: start-up notice, sanitised HTML mail in the reading frame, links and images through the shell, paging with retry', run: () => windowCarrier(browser) },
    { name: 'window carrier: the close handshake saves then closes, a close waits for a reply being prepared, an uncertain send locks the draft', run: () => windowClosing(browser) },
    { name: 'window carrier: attachments listed on opening, download progress, open, a cleaned cache re-listed, a job cancelled on leaving; content completion once per message', run: () => readerAttachments(browser) },
    { name: 'window carrier: the AI panel streams partials, keeps the answer as plain text, finds it again, cancels on leaving, inserts the reply on click', run: () => assistantPanel(browser) },
    { name: 'quorvel --serve in preview mode: the same flow over the HTTP bridge', run: () => servedPreview(browser) },
    { name: 'quorvel --serve launched again: same port, so the page keeps its language and theme', run: () => servedPreferences(browser) },
    { name: 'composer: a new message, one save for quick edits, sent to the SMTP peer, listed under 已发送', run: withWorld(composeAndSend) },
    { name: 'composer: a reply to received mail takes its recipient and subject, its draft survives a reload', run: withWorld(replyAndReload) },
    { name: 'composer: a reload inside the autosave pause keeps the edit through the keepalive save', run: withWorld(reloadBeforeAutosave) },
    { name: 'tool panel: tasks, calendar, notes and attachments check their input and make no bound call', run: withWorld(toolPanel) },
    { name: 'attachments: a download from Dovecot through a trickling relay shows its progress and ends cached', run: withWorld(attachmentDownload) },
    { name: 'composer: a file attached by upload reaches the SMTP peer byte for byte', run: withWorld(composeWithUpload) },
    { name: 'sync status: a manual sync brings new Dovecot mail into the list through its phases; no polling while hidden', run: withWorld(manualSync) },
    { name: 'AI panel against the chat peer: partial summaries stream in, leaving cancels, the saved analysis is found again without a request, the reply is inserted on click', run: withWorld(analysisAgainstChatPeer) },
    { name: 'account wizard: a new user sees the secret checks, then adds a custom IMAP account against Dovecot and the first sync fills the list', run: () => wizardCustomImap(browser) },
    { name: 'settings: a custom POP3 account through the wizard, renamed and disconnected with its mail still readable; the sync schedule saved per change survives a restart; a typed folder and the program restarting itself move the data', run: () => pop3AccountSettings(browser) },
    { name: 'settings: cleaning the attachment cache asks first and reports what it freed; automatic cleaning keeps one kind; a typed folder plans a move that is cancelled', run: withWorld(storageSettings) },
    { name: 'settings: AI checks send nothing, the models come from the chat peer, a saved key shows as stored and is cleared, closing the dialog cancels a running test', run: withWorld(assistantSettings) },
    { name: 'relay dialog: sign in to the test relay, two mailboxes imported one by one with their progress, the connection released', run: () => relayImport(browser) },
    { name: 'Microsoft sign-in over the HTTP bridge: the wizard shows the link, the test browser signs in, the inbox fills over XOAUTH2', run: () => microsoftSignIn(browser) },
    { name: 'remote images: a PNG served as text/html shows in the reading frame and is cached', run: () => remoteImages(browser) },
    { name: 'iCloud hidden addresses: a pasted session validated and saved, the aliases listed, one created with a label, deactivated and reactivated', run: () => icloudAliases(browser) },
  ]);
} finally {
  await world?.stop();
  await browser.close();
}
process.exit(ok ? 0 : 1);
