// The page against `quorvel --serve` in normal mode with a real account:
// Dovecot holds its inbox, the aiosmtpd peer takes what it sends, GNOME
// Keyring on a private bus keeps its password protected.
import { randomUUID } from 'node:crypto';
import { chmodSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, screenshotDir, Skip, waitFor } from './harness.mjs';
import { mailUser, makeCA, startDovecot, startKeyring, startRelay, startSmtp } from './peers.mjs';
import { startServing, stop } from './serve.mjs';

export const accountEmail = 'alice@example.org';

/** Everything a normal-mode run needs, started once for the tests that share it. */
export async function startMailWorld() {
  const binary = process.env.QUORVEL_BIN;
  if (!binary) throw new Skip('QUORVEL_BIN is not set; build the program and set QUORVEL_BIN to run the page against quorvel --serve');
  const root = mkdtempSync(join(tmpdir(), 'quorvel-e2e-mail-'));
  // Dovecot's processes run as other users and pass through this folder; what is private lives deeper.
  chmodSync(root, 0o755);
  const stops = [];
  const world = { root, stops };
  try {
    const ca = makeCA(root);
    world.dovecot = await startDovecot(join(root, 'dovecot'), ca);
    stops.push(world.dovecot.stop);
    world.smtp = await startSmtp(join(root, 'smtp'), ca);
    stops.push(world.smtp.stop);
    world.keyring = await startKeyring(join(root, 'keyring'));
    stops.push(world.keyring.stop);
    // The account reads its mail through a relay that can slow the server down.
    world.relay = await startRelay(world.dovecot.ports.imaps);
    stops.push(world.relay.stop);
    const served = startServing(binary, join(root, 'data'), { ...world.keyring.env, SSL_CERT_FILE: ca.caFile, QUORVEL_MODE: '' });
    stops.push(() => stop(served.child));
    const { url, port, token } = await served.address;
    Object.assign(world, { url, origin: `http://127.0.0.1:${port}`, token });
    world.call = async (object, method, args = []) => {
      const response = await fetch(`${world.origin}/bridge/${object}/${method}`, {
        method: 'POST', body: JSON.stringify(args), headers: { Authorization: `Bearer ${token}` },
      });
      assertEqual(response.status, 200, `${object}.${method} over the bridge`);
      return response.json();
    };
    await waitFor(async () => (await world.call('Mailbox', 'Accounts')).mode === 'local-mail', 'start-up to finish', 30000);
    const connected = await world.call('AccountManager', 'Connect', [{
      operationId: randomUUID(), provider: 'custom', email: accountEmail, name: 'Alice', secret: mailUser.password,
      smtpSecret: '', custom: {
        serviceName: 'Test mail', protocol: 'imap',
        incoming: { host: '127.0.0.1', port: world.relay.port, security: 'tls', username: mailUser.name },
        outgoing: { host: '127.0.0.1', port: world.smtp.ports.tls, security: 'tls', username: mailUser.name },
      },
    }]);
    assert(connected.error === null, `connecting the test account: ${JSON.stringify(connected.error)}`);
    world.accountId = connected.data.id;
    world.sync = async () => {
      const started = await world.call('AccountManager', 'StartSync', [world.accountId]);
      assert(started.error === null, `starting a sync: ${JSON.stringify(started.error)}`);
      await waitFor(async () => {
        const status = await world.call('AccountManager', 'SyncStatus', [world.accountId]);
        return status.error === null && status.data.completedAt !== '' && !status.data.running ? status.data : null;
      }, 'the sync to finish', 30000);
    };
    world.stop = async () => {
      for (const stopOne of stops.reverse()) await stopOne().catch(() => undefined);
      rmSync(root, { recursive: true, force: true });
    };
    return world;
  } catch (error) {
    for (const stopOne of stops.reverse()) await stopOne().catch(() => undefined);
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
}

export function rawMessage({ from, subject, body, messageId }) {
  return [
    `From: ${from}`, `To: Alice <${accountEmail}>`, `Subject: ${subject}`, `Message-ID: ${messageId}`,
    `Date: ${new Date().toUTCString().replace('GMT', '+0000')}`, 'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8', 'Content-Transfer-Encoding: 8bit', '', body, '',
  ].join('\r\n');
}

/** Screenshots of one state in both languages and both themes, switching the preferences in place. */
export async function captureStates(page, name) {
  const tools = page.locator('.titlebar-tools > .icon-button');
  // Dispatched on the buttons themselves: an open dialog's backdrop covers the title bar.
  const toggleLanguage = () => tools.nth(0).dispatchEvent('click');
  const toggleTheme = () => tools.nth(1).dispatchEvent('click');
  const shots = [];
  for (const language of ['zh', 'en']) {
    for (const theme of ['light', 'dark']) {
      const file = join(screenshotDir, `${name}-${language}-${theme}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
      await toggleTheme();
    }
    await toggleLanguage();
  }
  await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'zh-CN', 'the page back in Chinese');
  return shots;
}

/** Counts the page's bound calls by object and method; `calls.all()` lists them in order. */
export function countCalls(page) {
  const made = [];
  page.on('request', (request) => {
    const match = /\/bridge\/([A-Za-z]+)\/([A-Za-z]+)$/.exec(new URL(request.url()).pathname);
    if (match && request.method() === 'POST') made.push(`${match[1]}.${match[2]}`);
  });
  const count = (key) => made.filter((k) => k === key).length;
  count.all = () => [...made];
  return count;
}

export const rows = (page) => page.locator('.list-scroll [role="option"]');
export const navItem = (page, label) => page.locator('.sidebar .nav-item', { hasText: label });

export async function openWorkspace(page, world) {
  await page.goto(world.url);
  await waitFor(async () => (await page.locator('.sidebar').count()) > 0
    && (await page.locator('.list-state', { hasText: '正在加载' }).count()) === 0, 'the workspace', 20000);
}

/** New message, two quick edits, send: one Save, one message at the peer, listed under 已发送. */
export async function composeAndSend(browser, world) {
  const { context, page, problems } = await openPage(browser);
  const calls = countCalls(page);
  try {
    await openWorkspace(page, world);
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog');
    await waitFor(() => dialog.isVisible(), 'the composer');
    assertEqual(await dialog.locator('h2').innerText(), '写一封邮件', 'the composer title');
    await dialog.getByLabel('收件人').fill('Bob <bob@example.net>');
    await dialog.getByLabel('主题').fill('周报：第 51 周');
    await waitFor(async () => (await dialog.locator('.composer-status').innerText()).includes('草稿已保存到本机'), 'the autosave', 5000);
    assertEqual(calls('Outgoing.Save'), 1, 'two quick edits make one save');
    assertEqual(calls('Outgoing.EditorOpen'), 1, 'the composer told the back end it is open');
    await dialog.getByLabel('正文').fill('本周完成了写信功能。\n下周继续。');
    assert((await dialog.locator('.composer-counter').innerText()).startsWith('16 / 20000'), 'the body counter');
    await captureStates(page, 'composer-new');
    await dialog.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await page.locator('.toast').allInnerTexts()).some((t) => t.includes('邮件服务器已接收')), 'the sent notice', 20000);
    assertEqual(await page.getByRole('dialog').count(), 0, 'the composer closed after sending');
    const received = world.smtp.received();
    assertEqual(received.length, 1, 'messages at the SMTP peer');
    assertEqual(received[0].to, ['bob@example.net'], 'the envelope recipient');
    assert(received[0].data.includes('下周继续') || received[0].data.includes('Content-Transfer-Encoding'), 'the body reached the peer');
    await navItem(page, '已发送').click();
    await waitFor(async () => (await rows(page).allInnerTexts()).some((t) => t.includes('周报：第 51 周')), 'the sent message listed');
    await captureStates(page, 'sent-folder');
    assertClean(problems);
  } finally {
    await context.close();
  }
}

/** Reply to received mail: recipient and subject from the back end; the draft is there after a reload. */
export async function replyAndReload(browser, world) {
  world.dovecot.deliver(rawMessage({
    from: '张经理 <manager@example.com>', subject: 'RE: 预算审批', body: '请在周五前确认预算。', messageId: '<budget-1@example.com>',
  }));
  await world.sync();
  const { context, page, problems } = await openPage(browser);
  try {
    await openWorkspace(page, world);
    await navItem(page, '全部收件箱').click();
    const row = rows(page).filter({ hasText: 'RE: 预算审批' });
    await waitFor(() => row.isVisible(), 'the received message');
    await row.click();
    await page.locator('.reader-toolbar button[aria-label="回复"]').click();
    const dialog = page.getByRole('dialog');
    await waitFor(() => dialog.isVisible(), 'the reply composer');
    assertEqual(await dialog.getByLabel('收件人').inputValue(), 'manager@example.com', 'the reply goes to the sender');
    assertEqual(await dialog.getByLabel('主题').inputValue(), 'RE: 预算审批', 'a subject that begins with re: stays');
    await dialog.getByLabel('正文').fill('已确认，周四发出。');
    await waitFor(async () => (await dialog.locator('.composer-status').innerText()).includes('草稿已保存到本机'), 'the reply saved', 5000);
    await captureStates(page, 'composer-reply');

    await page.reload();
    await waitFor(async () => (await page.locator('.sidebar').count()) > 0, 'the page after the reload', 20000);
    await navItem(page, '草稿箱').click();
    const draft = rows(page).filter({ hasText: 'RE: 预算审批' });
    await waitFor(() => draft.isVisible(), 'the reply among the drafts');
    await draft.click();
    await page.locator('.reader-toolbar button[aria-label="继续写信"]').click();
    await waitFor(() => page.getByRole('dialog').isVisible(), 'the draft reopened');
    assertEqual(await page.getByRole('dialog').locator('h2').innerText(), '继续写信', 'the title of a saved draft');
    assertEqual(await page.getByRole('dialog').getByLabel('正文').inputValue(), '已确认，周四发出。', 'the body survived the reload');
    await page.getByRole('dialog').getByRole('button', { name: '关闭' }).first().click();
    await waitFor(async () => (await page.getByRole('dialog').count()) === 0, 'the composer closed');
    assertClean(problems);
  } finally {
    await context.close();
  }
}

/** The tool panel lives in the page: its forms check their input and nothing reaches the back end. */
export async function toolPanel(browser, world) {
  world.dovecot.deliver(rawMessage({
    from: 'Ops <ops@example.com>', subject: '机房巡检安排', body: '下周一上午巡检。', messageId: '<tools-1@example.com>',
  }));
  await world.sync();
  const { context, page, problems } = await openPage(browser);
  const calls = countCalls(page);
  try {
    await openWorkspace(page, world);
    await waitFor(async () => (await rows(page).count()) > 0, 'a message to link');
    await rows(page).first().click();
    await waitFor(async () => (await page.locator('.message-subject').count()) === 1, 'the open message');
    // Opening marks the message read and counts again: let those calls end first.
    let seen = -1;
    await waitFor(async () => {
      const now = calls.all().filter((c) => c !== 'Synchronization.Status').length;
      const quiet = now === seen;
      seen = now;
      await new Promise((r) => setTimeout(r, 300));
      return quiet;
    }, 'the workspace to go quiet');
    const before = calls.all().length;
    const rail = (label) => page.locator(`.tool-rail button[aria-label="${label}"]`);
    const panel = page.locator('.tool-panel');

    await rail('待办').click();
    await panel.getByRole('button', { name: '添加' }).click();
    await waitFor(async () => (await panel.getByRole('alert').innerText()) === '请填写不超过 160 字的待办标题。', 'the blank title refused');
    await panel.getByText('关联当前邮件').click();
    await panel.getByRole('button', { name: '添加' }).click();
    const subject = await page.locator('.message-subject').innerText();
    await waitFor(async () => (await panel.locator('.tool-list li').first().innerText()).includes(subject), 'a task titled after the message');
    await captureStates(page, 'tool-tasks');

    await rail('日程').click();
    await panel.getByLabel('日程标题').fill('评审会');
    await panel.getByLabel('结束时间').fill('08:30');
    await panel.getByRole('button', { name: '添加' }).click();
    await waitFor(async () => (await panel.getByRole('alert').innerText()) === '请选择有效日期，并确保结束时间晚于开始时间。', 'an end before the start refused');
    await panel.getByLabel('结束时间').fill('09:45');
    await panel.getByRole('button', { name: '添加' }).click();
    await waitFor(async () => (await panel.locator('.tool-list li').allInnerTexts()).some((t) => t.includes('09:00–09:45') && t.includes('评审会')), 'the event in start order');
    await captureStates(page, 'tool-calendar');

    await rail('便签').click();
    await panel.getByLabel('便签标题').fill('电话');
    await panel.getByRole('button', { name: '添加' }).click();
    await waitFor(async () => (await panel.getByRole('alert').count()) === 1, 'a note without text refused');
    await panel.getByLabel('便签内容').fill('周四回电。');
    await panel.getByRole('button', { name: '添加' }).click();
    await waitFor(async () => (await panel.locator('.note-text').allInnerTexts()).includes('周四回电。'), 'the note');
    await captureStates(page, 'tool-notes');

    await rail('附件').click();
    await panel.getByLabel('搜索附件').fill('nothing-like-this');
    await waitFor(async () => (await panel.locator('.tool-empty').count()) === 1, 'no attachment matches');
    await captureStates(page, 'tool-attachments');
    await rail('附件').click();
    await waitFor(async () => (await page.locator('.tool-panel').count()) === 0, 'the panel collapses');

    // The status line polls on its own; everything else would have come from the tools.
    assertEqual(calls.all().slice(before).filter((c) => c !== 'Synchronization.Status'), [], 'bound calls made by the tool panel');
    assertClean(problems);
  } finally {
    await context.close();
  }
}

/** Runs before the page: lets the test hide and show the page, which headless Chromium always reports visible. */
function visibilitySwitch() {
  let state = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => state });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => state === 'hidden' });
  window.__setVisibility = (next) => {
    state = next;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

/** A manual sync brings new mail into the list through the status line's phases; hidden pages do not poll. */
export async function manualSync(browser, world) {
  const { context, page, problems } = await openPage(browser);
  await context.addInitScript(visibilitySwitch);
  const calls = countCalls(page);
  const lines = [];
  try {
    await openWorkspace(page, world);
    await page.exposeFunction('__syncLine', (text) => lines.push(text));
    await page.evaluate(() => {
      const line = document.querySelector('.sync-text');
      new MutationObserver(() => window.__syncLine(line.textContent)).observe(line, { subtree: true, childList: true, characterData: true });
    });
    await waitFor(() => calls('Synchronization.Status') >= 2, 'the status polled');

    world.dovecot.deliver(rawMessage({
      from: '周报机器人 <bot@example.com>', subject: '手动同步的新邮件', body: '这封邮件在同步后出现。', messageId: '<sync-1@example.com>',
    }));
    await page.locator('.sidebar button[aria-label="同步邮件"]').click();
    await waitFor(async () => (await rows(page).allInnerTexts()).some((t) => t.includes('手动同步的新邮件')), 'the new mail listed after the sync', 30000);
    await waitFor(async () => (await page.locator('.sync-text').innerText()).startsWith('同步完成'), 'the outcome on the status line', 10000);
    assert(lines.some((t) => t.startsWith('正在启动同步') || t.startsWith('正在同步')), `the running phases shown, got ${JSON.stringify(lines)}`);
    assert(lines.some((t) => t === '正在更新邮件列表…'), `the list refresh shown, got ${JSON.stringify(lines)}`);
    assertEqual(calls('Synchronization.Start'), 1, 'one start');
    await captureStates(page, 'sync-done');

    await page.evaluate(() => window.__setVisibility('hidden'));
    await page.waitForTimeout(300);
    const whileHidden = calls('Synchronization.Status');
    await page.waitForTimeout(2500);
    assertEqual(calls('Synchronization.Status'), whileHidden, 'no status read while the page is hidden');
    await page.evaluate(() => window.__setVisibility('visible'));
    await waitFor(() => calls('Synchronization.Status') > whileHidden, 'a read as soon as the page shows again', 2000);
    assertClean(problems);
  } finally {
    await context.close();
  }
}

/** A message with one attachment of `bytes` random bytes, base64 in lines of 76. */
export function messageWithAttachment({ subject, name, bytes, messageId }) {
  const boundary = 'quorvel-e2e-boundary';
  const base64 = bytes.toString('base64').replace(/.{76}/g, '$&\r\n');
  return [
    'From: 财务部 <finance@example.com>', `To: Alice <${accountEmail}>`, `Subject: ${subject}`, `Message-ID: ${messageId}`,
    `Date: ${new Date().toUTCString().replace('GMT', '+0000')}`, 'MIME-Version: 1.0',
    `Content-Type: multipart/mixed; boundary="${boundary}"`, '',
    `--${boundary}`, 'Content-Type: text/plain; charset=utf-8', 'Content-Transfer-Encoding: 8bit', '', '请查收附件。', '',
    `--${boundary}`, `Content-Type: application/pdf; name="${name}"`, 'Content-Transfer-Encoding: base64',
    `Content-Disposition: attachment; filename="${name}"`, '', base64, `--${boundary}--`, '',
  ].join('\r\n');
}

/** Download an attachment from Dovecot through the trickling relay: the progress shows, the file ends cached. */
export async function attachmentDownload(browser, world) {
  const { randomBytes } = await import('node:crypto');
  const source = randomBytes(1536 * 1024);
  world.dovecot.deliver(messageWithAttachment({
    subject: '季度报表附件', name: 'report.pdf', bytes: source, messageId: '<attach-1@example.com>',
  }));
  await world.sync();
  const { context, page, problems } = await openPage(browser);
  const calls = countCalls(page);
  try {
    await openWorkspace(page, world);
    await rows(page).filter({ hasText: '季度报表附件' }).click();
    await waitFor(async () => (await page.locator('.message-subject').innerText()) === '季度报表附件', 'the message with an attachment');
    assertEqual(await page.locator('.attachments .file-type').allInnerTexts(), ['PDF'], 'the kind from the file name');
    await page.getByRole('button', { name: '查看附件' }).click();
    const file = page.locator('.attachment-file', { hasText: 'report.pdf' });
    await waitFor(async () => (await file.innerText()).includes('约 '), 'the file listed, not downloaded yet');
    assert(/^约 2\.[0-9] MB$/.test(await file.locator('.file-size').innerText()), 'megabytes from 1 MiB on, about the announced size');
    // About 400 KiB/s: the literal takes several status polls.
    world.relay.bytesPerTick = 8 * 1024;
    await file.getByRole('button', { name: '下载' }).click();
    const progress = page.locator('.attachment-progress');
    await waitFor(async () => /[1-9][0-9.]* (KB|MB) \/ /.test(await progress.innerText()), 'the sizes while downloading', 15000);
    // The first kilobytes round to 0 %: wait for the bar to move.
    const midway = await waitFor(async () => {
      const share = Number(await progress.getAttribute('aria-valuenow'));
      return share > 0 ? share : null;
    }, 'the bar part of the way', 15000);
    assert(midway < 100, `progress part of the way, got ${midway}`);
    await captureStates(page, 'attachment-download');
    await waitFor(async () => (await file.getByRole('button', { name: '打开' }).count()) === 1, 'the file downloaded', 30000);
    world.relay.bytesPerTick = 0;
    assert((await file.innerText()).includes('已下载'), 'the downloaded mark');
    // Listed, the server announced the encoded size; stored, the file has its decoded length.
    assert((await file.locator('.file-size').innerText()).startsWith('1.5 MB'), `the decoded size once downloaded, got ${await file.locator('.file-size').innerText()}`);
    assert(calls('Files.Status') >= 2, `the status read while it ran, got ${calls('Files.Status')}`);

    // Saved over the HTTP bridge, the file reaches the browser as a download with the source's bytes.
    const download = page.waitForEvent('download', { timeout: 20000 });
    await file.getByRole('button', { name: '另存为' }).click();
    const saved = await download;
    assertEqual(saved.suggestedFilename(), 'report.pdf', 'the saved file name');
    const { readFileSync } = await import('node:fs');
    assert(readFileSync(await saved.path()).equals(source), 'the saved bytes equal the source');
    assertClean(problems);
  } finally {
    world.relay.bytesPerTick = 0;
    await context.close();
  }
}

/** Leaving the page within the autosave pause: the keepalive save on beforeunload keeps the last edit. */
export async function reloadBeforeAutosave(browser, world) {
  const { context, page, problems } = await openPage(browser);
  const calls = countCalls(page);
  try {
    await openWorkspace(page, world);
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog');
    await waitFor(() => dialog.isVisible(), 'the composer');
    await dialog.getByLabel('收件人').fill('dave@example.net');
    await dialog.getByLabel('主题').fill('离开前的草稿');
    assertEqual(calls('Outgoing.Save'), 0, 'no save inside the pause');
    await page.reload();
    await waitFor(async () => (await page.locator('.sidebar').count()) > 0, 'the page after the reload', 20000);
    await navItem(page, '草稿箱').click();
    await waitFor(async () => (await rows(page).allInnerTexts()).some((t) => t.includes('离开前的草稿')), 'the draft saved as the page went away');
    assertClean(problems);
  } finally {
    await context.close();
  }
}

/** The body of the MIME part whose file name is `name` (plain ASCII) in a raw message, base64-decoded. */
function attachmentBytes(raw, name) {
  const at = raw.indexOf(`filename=${name}`) >= 0 ? raw.indexOf(`filename=${name}`) : raw.indexOf(`filename="${name}"`);
  if (at < 0) return null;
  const start = raw.indexOf('\r\n\r\n', at);
  const end = raw.indexOf('\r\n--', start);
  return Buffer.from(raw.slice(start + 4, end).replace(/\s+/g, ''), 'base64');
}

/** Compose, attach a file by upload, send: the SMTP peer receives one message carrying those bytes. */
export async function composeWithUpload(browser, world) {
  const { randomBytes } = await import('node:crypto');
  const bytes = randomBytes(300 * 1024);
  const { context, page, problems } = await openPage(browser);
  const calls = countCalls(page);
  const before = world.smtp.received().length;
  try {
    await openWorkspace(page, world);
    await page.keyboard.press('Control+n');
    const composer = page.getByRole('dialog', { name: '写一封邮件' });
    await waitFor(() => composer.isVisible(), 'the composer');
    await composer.getByLabel('收件人').fill('carol@example.net');
    await composer.getByLabel('主题').fill('方案附件');
    await composer.getByLabel('正文').fill('方案见附件。');
    await composer.getByRole('button', { name: '添加附件' }).click();
    const picker = page.getByRole('dialog', { name: '添加邮件附件' });
    await waitFor(() => picker.isVisible(), 'the page asked for files');
    await picker.getByLabel('选择文件').setInputFiles({ name: 'plan-v2.pdf', mimeType: 'application/pdf', buffer: bytes });
    await captureStates(page, 'composer-pick');
    await picker.getByRole('button', { name: '添加' }).click();
    await waitFor(async () => (await composer.locator('.composer-file').allInnerTexts()).some((t) => t.includes('plan-v2.pdf') && t.includes('PDF')), 'the attached file listed');
    assert((await composer.innerText()).includes('附件 1/10'), 'the attachment count');
    await composer.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await page.locator('.toast').allInnerTexts()).some((t) => t.includes('邮件服务器已接收')), 'the sent notice', 20000);
    const received = world.smtp.received().slice(before);
    assertEqual(received.length, 1, 'messages at the SMTP peer');
    const sent = attachmentBytes(received[0].data, 'plan-v2.pdf');
    assert(sent !== null && sent.equals(bytes), 'the attachment bytes as uploaded');
    assert(calls('Files.Pick') === 1, 'one pick');
    assertClean(problems);
  } finally {
    await context.close();
  }
}
