// The composer over the desktop window's carrier, played by a scripted shell
// inside the page: the close handshake ("outgoing:close", a last save,
// EditorOpen(false), then the window closes), a close refused while a reply
// is being prepared, and a send whose outcome cannot be known, which no real
// SMTP server produces on demand.
import { join } from 'node:path';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, screenshotDir, waitFor } from './harness.mjs';
import { distDir, pagePolicy } from './preview.mjs';
import { startStaticServer } from './static-server.mjs';
import { captureStates } from './mail.mjs';

/** Runs in the page before its own scripts. Reply answers wait until the test releases them. */
function scriptedShell() {
  if (window.top !== window) return;
  const calls = [];
  const account = { id: '6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14', provider: 'custom', name: '测试', email: 'me@example.org', subtitle: '', status: 'connected', lastSyncedAt: '' };
  const message = {
    id: 'inbox-7-42', accountId: account.id, sender: '张经理', address: 'manager@example.com', initials: '张', color: 'blue',
    subject: '预算审批', preview: '请确认', receivedAt: '2026-12-21T08:00:00Z', unread: false, starred: false, folder: 'inbox',
    category: '', body: ['请在周五前确认预算。'], htmlBody: '', inlineImages: null, contentVersion: 1, attachments: [],
  };
  const ok = (data, extra = {}) => ({ data, error: null, ...extra });
  let revision = 0;
  let releaseReply = null;
  const stored = (draft, state) => ({ ...draft, revision, state, updatedAt: '2026-12-21T09:00:00Z' });
  const handlers = {
    'Mailbox.Accounts': () => ok([account], { mode: 'local-mail' }),
    'Mailbox.List': () => ok({ items: [{ ...message, body: [] }], hasMore: false, total: 1 }),
    'Mailbox.Counts': () => ok({ inboxUnread: 0, scopedUnread: 0, scopedTotal: 1, folders: { inbox: 1 }, accountUnread: {}, categories: { '': 1 } }),
    'Mailbox.Get': () => ok(message),
    'Outgoing.EditorOpen': () => null,
    'Outgoing.Reply': () => new Promise((resolve) => {
      releaseReply = () => resolve(ok({
        attachmentIds: null, id: 'draft-0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60', accountId: account.id, revision: 0,
        to: message.address, cc: '', bcc: '', subject: 'Re: 预算审批', body: '', replyId: message.id, state: 'draft', updatedAt: '', messageId: '',
      }));
    }),
    'Outgoing.Save': ([draft]) => {
      revision += 1;
      return ok(stored(draft, 'draft'));
    },
    // The server took the final dot and the line dropped: the outcome is unknown, the draft is locked.
    'Outgoing.Send': ([request]) => ({
      data: { ...window.__lastSaved, key: undefined, revision: request.revision + 1, state: 'uncertain' },
      error: { code: 'SEND_UNCERTAIN', message: '发送结果无法确认。请先在邮箱网页核对已发送记录或联系收件人；此记录已锁定，避免重复发送。' },
    }),
  };
  window.__shellCalls = calls;
  window.__releaseReply = () => releaseReply?.();
  window.__quorvelSecret = 'launch-secret';
  window.webkit = {
    messageHandlers: {
      quorvel: {
        postMessage(call) {
          calls.push(JSON.parse(JSON.stringify(call)));
          if (call.object === 'Outgoing' && call.method === 'Save') window.__lastSaved = call.args[0];
          const handler = handlers[`${call.object}.${call.method}`];
          return Promise.resolve(handler ? handler(call.args) : null);
        },
      },
    },
  };
}

const composerCalls = (page) => page.evaluate(() => window.__shellCalls
  .filter((c) => c.object === 'Outgoing' || (c.object === 'Shell' && c.method === 'Close'))
  .map((c) => (c.method === 'EditorOpen' ? `EditorOpen(${c.args[0]})` : c.method)));

export async function windowClosing(browser) {
  const server = await startStaticServer(distDir, pagePolicy);
  const { context, page, problems } = await openPage(browser);
  await context.addInitScript(scriptedShell);
  try {
    await page.goto(`${server.origin}/`);
    await waitFor(async () => (await page.locator('.message-subject').count()) === 1, 'the open message');
    const dialog = page.getByRole('dialog');
    const emitClose = () => page.evaluate(() => window.__quorvel.emit('outgoing:close', null));

    // While the reply is being prepared the window stays.
    await page.locator('.reader-toolbar button[aria-label="回复"]').click();
    await waitFor(async () => (await composerCalls(page)).includes('Reply'), 'the reply asked for');
    assert(await page.locator('.reader-toolbar button[aria-label="回复"]').isDisabled(), 'no second reply while one is prepared');
    assertEqual(await page.locator('.reader-toolbar .tool-slot', { has: page.locator('button[aria-label="回复"]') }).getAttribute('title'), '正在准备回复…', 'the disabled reply says why');
    await emitClose();
    await waitFor(async () => (await page.locator('.toast', { hasText: '正在准备回复或处理邮件，请等待完成后再关闭。' }).count()) === 1, 'the close refused');
    await page.screenshot({ path: join(screenshotDir, 'window-close-refused.png') });
    await page.evaluate(() => window.__releaseReply());
    await waitFor(() => dialog.isVisible(), 'the reply composer');
    assertEqual(await dialog.getByLabel('主题').inputValue(), 'Re: 预算审批', 'the subject from the answer');

    // A send whose outcome is unknown leaves the draft read-only and says why.
    await dialog.getByLabel('正文').fill('已确认。');
    await dialog.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await dialog.locator('.composer-error').innerText()).includes('发送结果无法确认'), 'the uncertain outcome');
    assert(await dialog.getByLabel('正文').evaluate((e) => e.readOnly), 'an uncertain draft is read-only');
    assert((await dialog.locator('.composer-locked').innerText()).startsWith('发送结果待核对，此记录已锁定。'), 'the lock explained');
    assertEqual(await dialog.getByRole('button', { name: '关闭' }).count() >= 1, true, 'the save button reads 关闭');
    assert(await dialog.getByRole('button', { name: '发送' }).isDisabled(), 'an uncertain draft cannot be sent again');
    await captureStates(page, 'composer-uncertain');
    await dialog.getByRole('button', { name: '关闭' }).last().click();
    await waitFor(async () => (await dialog.count()) === 0, 'the locked composer closed');

    // Closing the window with a composer open: the last edit is saved, the flag cleared, then the window closes.
    await page.keyboard.press('Control+n');
    await waitFor(() => dialog.isVisible(), 'a new composer');
    const before = (await composerCalls(page)).length;
    await dialog.getByLabel('收件人').fill('a@example.org');
    await emitClose();
    await waitFor(async () => (await composerCalls(page)).includes('Close'), 'the window asked to close');
    assertEqual((await composerCalls(page)).slice(before), ['Save', 'EditorOpen(false)', 'Close'], 'the close handshake');
    const saved = await page.evaluate(() => window.__lastSaved);
    assertEqual([saved.to, saved.revision, saved.state], ['a@example.org', 0, ''], 'the last edit saved as a new draft');
    assertClean(problems);
  } finally {
    await context.close();
    await server.close();
  }
}
