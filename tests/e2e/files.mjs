// Attachments of the open message over the desktop window's carrier, played
// by a scripted shell inside the page whose download job moves only when the
// test says so: the list on opening the section, the progress of a download,
// opening a cached file, a running job cancelled on leaving the message, and
// the list read again when the cache is cleaned.
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, waitFor } from './harness.mjs';
import { captureStates } from './mail.mjs';
import { distDir, pagePolicy } from './preview.mjs';
import { startStaticServer } from './static-server.mjs';

function scriptedShell() {
  if (window.top !== window) return;
  const calls = [];
  const account = { id: '6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14', provider: 'custom', name: '测试', email: 'me@example.org', subtitle: '', status: 'connected', lastSyncedAt: '' };
  const base = {
    accountId: account.id, sender: '财务部', address: 'finance@example.com', initials: '财', color: 'sand', preview: '', unread: false,
    starred: false, folder: 'inbox', category: '', htmlBody: '', inlineImages: null, contentVersion: 1,
  };
  const messages = [
    { ...base, id: 'inbox-7-1', subject: '报销单据', receivedAt: '2026-12-21T09:00:00Z', body: ['请查收附件。'],
      attachments: [{ name: '报销单.pdf', size: '2048.0 KB', type: 'application/pdf' }, { name: 'receipt.png', size: '1.0 KB', type: 'image/png' }] },
    { ...base, id: 'inbox-7-2', subject: '其他邮件', receivedAt: '2026-12-21T08:00:00Z', body: ['没有附件。'], attachments: [] },
    // Stored before the current content model: completed from the server when opened.
    { ...base, id: 'inbox-7-3', subject: '旧版邮件', receivedAt: '2026-12-21T07:00:00Z', body: ['旧的纯文本。'], attachments: [], contentVersion: 0 },
  ];
  let refreshes = 0;
  const files = {
    '1.2': { id: '1.2', name: '报销单.pdf', type: 'application/pdf', bytes: 2097152, cached: false },
    '1.3': { id: '1.3', name: 'receipt.png', type: 'image/png', bytes: 1024, cached: true },
  };
  const ok = (data, extra = {}) => ({ data, error: null, ...extra });
  const job = { id: '', running: false, current: 0, total: 0, error: null };
  let jobs = 0;
  const handlers = {
    'Mailbox.Accounts': () => ok([account], { mode: 'local-mail' }),
    'Mailbox.List': () => ok({ items: messages.map((m) => ({ ...m, body: [] })), hasMore: false, total: 3 }),
    'AccountManager.RefreshContent': ([key]) => {
      refreshes += 1;
      if (refreshes === 1) return { data: null, error: { code: 'CONNECTION_FAILED', message: '无法连接邮件服务器。' } };
      return ok({ ...messages.find((m) => m.id === key.id), contentVersion: 1, body: ['补全后的正文。'] });
    },
    'Mailbox.Counts': () => ok({ inboxUnread: 0, scopedUnread: 0, scopedTotal: 2, folders: { inbox: 2 }, accountUnread: {}, categories: { '': 2 } }),
    'Mailbox.Get': ([key]) => ok(messages.find((m) => m.id === key.id)),
    'Files.List': () => ok(Object.values(files)),
    'Files.Download': () => {
      jobs += 1;
      Object.assign(job, { id: `job-${jobs}`, running: true, current: 0, total: 0, error: null });
      return ok({ ...job });
    },
    'Files.Status': () => ok({ ...job }),
    'Files.Cancel': () => {
      Object.assign(job, { running: false, error: { code: 'CANCELED', message: '附件操作已取消。' } });
      return { error: null };
    },
    'Files.Open': () => ({ error: null }),
  };
  window.__shellCalls = calls;
  window.__job = {
    progress: (current, total) => Object.assign(job, { current, total }),
    finish: () => {
      Object.assign(job, { running: false, current: job.total });
      files['1.2'].cached = true;
    },
    uncache: () => {
      files['1.2'].cached = false;
    },
  };
  window.__quorvelSecret = 'launch-secret';
  window.webkit = {
    messageHandlers: {
      quorvel: {
        postMessage(call) {
          calls.push(JSON.parse(JSON.stringify(call)));
          const handler = handlers[`${call.object}.${call.method}`];
          return Promise.resolve(handler ? handler(call.args) : null);
        },
      },
    },
  };
}

const filesCalls = (page) => page.evaluate(() => window.__shellCalls.filter((c) => c.object === 'Files').map((c) => c.method));

export async function readerAttachments(browser) {
  const server = await startStaticServer(distDir, pagePolicy);
  const { context, page, problems } = await openPage(browser);
  await context.addInitScript(scriptedShell);
  try {
    await page.goto(`${server.origin}/`);
    await waitFor(async () => (await page.locator('.message-subject').innerText()) === '报销单据', 'the message with attachments');
    // Display lines with the kind taken from the name, until the section is opened.
    assertEqual(await page.locator('.attachments .file-type').allInnerTexts(), ['PDF', 'PNG'], 'the kinds from the file names');
    assertEqual(await filesCalls(page), [], 'no Files call before the section is opened');
    await page.getByRole('button', { name: '查看附件' }).click();
    const rowOf = (name) => page.locator('.attachment-file', { hasText: name });
    await waitFor(async () => (await page.locator('.attachment-file').count()) === 2, 'the listed files');
    assert((await rowOf('报销单.pdf').innerText()).includes('约 2.0 MB'), 'a file not downloaded shows an approximate size');
    assert((await rowOf('receipt.png').innerText()).includes('已下载'), 'a cached file is marked');

    await rowOf('报销单.pdf').getByRole('button', { name: '下载' }).click();
    const progress = page.locator('.attachment-progress');
    await waitFor(async () => (await progress.innerText()).includes('正在连接…'), 'connecting until a total is known');
    await page.evaluate(() => window.__job.progress(1048576, 2097152));
    await waitFor(async () => (await progress.innerText()).includes('1.0 MB / 2.0 MB'), 'the sizes once known');
    assertEqual(await progress.getAttribute('aria-valuenow'), '50', 'the progress bar');
    await captureStates(page, 'attachment-progress');
    await page.evaluate(() => window.__job.finish());
    await waitFor(async () => (await rowOf('报销单.pdf').getByRole('button', { name: '打开' }).count()) === 1, 'the finished file can be opened');
    await rowOf('报销单.pdf').getByRole('button', { name: '打开' }).click();
    await waitFor(async () => (await filesCalls(page)).includes('Open'), 'Files.Open');

    // A cleaned cache: the open section reads the list again.
    await page.evaluate(() => window.__job.uncache());
    await page.evaluate(() => window.__quorvel.emit('storage:cache-cleared', null));
    await waitFor(async () => (await rowOf('报销单.pdf').getByRole('button', { name: '下载' }).count()) === 1, 'the list read again');

    // Leaving the message cancels its running job.
    await rowOf('报销单.pdf').getByRole('button', { name: '下载' }).click();
    await waitFor(() => progress.isVisible(), 'a second download running');
    await page.locator('.list-scroll [role="option"]', { hasText: '其他邮件' }).click();
    await waitFor(async () => (await filesCalls(page)).includes('Cancel'), 'the job cancelled on leaving');
    const statusReads = (await filesCalls(page)).filter((m) => m === 'Status').length;
    await page.waitForTimeout(600);
    assertEqual((await filesCalls(page)).filter((m) => m === 'Status').length, statusReads, 'no status read after leaving');

    // A message in the older form is completed once; a failure offers to try again.
    const refreshCalls = () => page.evaluate(() => window.__shellCalls.filter((c) => c.method === 'RefreshContent').length);
    await page.locator('.list-scroll [role="option"]', { hasText: '旧版邮件' }).click();
    await waitFor(async () => (await page.locator('.body-error', { hasText: '原邮件图文暂时未能补全' }).count()) === 1, 'the completion failure');
    await page.locator('.list-scroll [role="option"]', { hasText: '其他邮件' }).click();
    await page.locator('.list-scroll [role="option"]', { hasText: '旧版邮件' }).click();
    await waitFor(async () => (await page.locator('.message-subject').innerText()) === '旧版邮件', 'the old message again');
    assertEqual(await refreshCalls(), 1, 'completion asked once per message and session');
    await page.getByRole('button', { name: '重新加载图文' }).click();
    await waitFor(async () => (await page.locator('.plain-body').innerText()).includes('补全后的正文。'), 'the completed body');
    assertClean(problems);
  } finally {
    await context.close();
    await server.close();
  }
}
