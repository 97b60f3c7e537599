// The settings dialog against `quorvel --serve` in normal mode: a new user's
// custom POP3 account through the wizard, renamed and disconnected with its
// mail still readable; the sync schedule kept across a restart; the data moved
// to a folder typed over HTTP through the program's own restart; cleaning a
// cache and planning a move that is cancelled.
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { recordCalls, startNewUser } from './accounts.mjs';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, waitFor } from './harness.mjs';
import { captureStates, messageWithAttachment, rawMessage } from './mail.mjs';
import { mailUser, startChatPeer } from './peers.mjs';

const rows = (page) => page.locator('.list-scroll [role="option"]');

async function openSettings(page, section) {
  await page.getByRole('button', { name: '设置', exact: true }).click();
  const dialog = page.locator('.settings-dialog');
  await waitFor(() => dialog.isVisible(), 'the settings dialog');
  if (section) await dialog.locator(`.settings-nav-item[data-section="${section}"]`).click();
  return dialog;
}

/** The wizard's custom form filled for Dovecot's POP3 over TLS and the SMTP peer. */
async function fillCustomPop3(wizard, world) {
  await wizard.locator('[data-service="custom"]').click();
  await wizard.locator('input[name="email"]').fill('pop.user@example.org');
  await wizard.locator('input[name="serviceName"]').fill('POP 测试');
  await wizard.locator('select[name="protocol"]').selectOption('pop3');
  assertEqual(await wizard.locator('input[name="incoming-port"]').inputValue(), '995', 'POP3 over TLS takes 995');
  await wizard.locator('select[name="incoming-security"]').selectOption('starttls');
  assertEqual(await wizard.locator('input[name="incoming-port"]').inputValue(), '110', 'POP3 with STARTTLS takes 110');
  await wizard.locator('select[name="incoming-security"]').selectOption('tls');
  await wizard.locator('input[name="incoming-host"]').fill('127.0.0.1');
  await wizard.locator('input[name="incoming-port"]').fill(String(world.dovecot.ports.pop3s));
  await wizard.locator('input[name="outgoing-host"]').fill('127.0.0.1');
  await wizard.locator('input[name="outgoing-port"]').fill(String(world.smtp.ports.tls));
  await wizard.locator('input[name="username"]').fill(mailUser.name);
  await wizard.locator('input[name="password"]').fill(mailUser.password);
}

/**
 * A new user adds a custom POP3 account, sees its first sync fill the list,
 * renames and disconnects it in the account settings and still reads its
 * mail; the sync schedule chosen in the settings survives a restart; a
 * folder typed over HTTP and "重启并迁移" move the data.
 */
export async function pop3AccountSettings(browser) {
  const world = await startNewUser();
  const { context, page, problems } = await openPage(browser);
  const calls = recordCalls(page);
  try {
    for (let n = 1; n <= 2; n++) {
      world.dovecot.deliver(rawMessage({
        from: 'Dave <dave@example.net>', subject: `POP3 来信 ${n}`, body: `POP3 正文 ${n}。`, messageId: `<pop-${n}@example.net>`,
      }));
    }
    await page.goto(world.url);
    const add = page.locator('.sidebar-footer button', { hasText: '添加邮箱' });
    await waitFor(() => add.isEnabled(), 'the add-account button', 20000);
    await add.click();
    const wizard = page.locator('.account-wizard');
    await fillCustomPop3(wizard, world);
    await wizard.getByRole('button', { name: '连接并保存' }).click();
    await waitFor(async () => (await wizard.count()) === 0, 'the wizard to close after connecting', 30000);
    const connect = calls('AccountManager.Connect');
    assertEqual(connect.length, 1, 'one connect');
    assertEqual(connect[0].args[0].custom.protocol, 'pop3', 'the receive protocol as sent');
    await waitFor(async () => (await rows(page).count()) === 2, 'the first POP3 sync to fill the list', 30000);

    // The account settings: its state and its first synchronisation.
    const settings = await openSettings(page);
    await captureStates(page, 'settings-general');
    await settings.locator('.settings-nav-item[data-section="accounts"]').click();
    const account = settings.locator('.settings-account');
    await waitFor(async () => (await account.innerText()).includes('最近同步：'), 'the last-synced time', 30000);
    const text = await account.innerText();
    assert(text.includes('pop.user@example.org') && text.includes('已连接'), `the account's address and state, got ${text}`);
    await captureStates(page, 'settings-accounts');

    await account.getByRole('button', { name: '重命名' }).click();
    await account.locator('input[name="accountName"]').fill('我的 POP3');
    await account.getByRole('button', { name: '保存' }).click();
    await waitFor(async () => (await account.locator('.settings-account-name').innerText()) === '我的 POP3', 'the new name');
    const id = connect.length && (await account.getAttribute('data-account'));
    assertEqual(calls('AccountManager.Rename').map((c) => c.args), [[id, '我的 POP3']], 'the rename as sent');
    assert((await page.locator('.sidebar').innerText()).includes('我的 POP3'), 'the new name in the sidebar');

    await account.getByRole('button', { name: '断开连接' }).click();
    assert((await account.innerText()).includes('断开连接会移除授权信息，已保存的本地邮件仍可阅读。'), 'the note before disconnecting');
    assertEqual(calls('AccountManager.Disconnect').length, 0, 'nothing sent before the confirmation');
    await captureStates(page, 'settings-disconnect');
    await account.getByRole('button', { name: '确认断开' }).click();
    await waitFor(async () => (await account.locator('.settings-account-state').innerText()) === '已断开', 'the disconnected state');
    assertEqual(calls('AccountManager.Disconnect').map((c) => c.args), [[id]], 'the disconnect as sent');

    // Reconnecting opens the wizard on the account's service and address.
    await account.getByRole('button', { name: '重新连接' }).click();
    await waitFor(() => wizard.isVisible(), 'the wizard for reconnecting');
    assertEqual(await wizard.locator('input[name="email"]').inputValue(), 'pop.user@example.org', 'the address carried over');
    assertEqual(await wizard.locator('select[name="protocol"]').inputValue(), 'pop3', 'the custom form on its protocol');
    assertEqual(await wizard.locator('input[name="incoming-port"]').inputValue(), '995', 'the protocol\'s port');
    await wizard.getByRole('button', { name: '关闭' }).click();
    await waitFor(async () => (await wizard.count()) === 0, 'the wizard to close');

    // The schedule: the defaults show until the back end answers, then each change is saved at once.
    let release = () => undefined;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/bridge/Synchronization/Settings', async (route) => {
      await held;
      await route.continue();
    });
    await settings.locator('.settings-nav-item[data-section="sync"]').click();
    const automatic = settings.locator('input[name="automatic"]');
    const interval = settings.locator('select[name="intervalMinutes"]');
    const onStartup = settings.locator('input[name="onStartup"]');
    await waitFor(() => interval.isVisible(), 'the sync section');
    assertEqual([await automatic.isChecked(), await interval.inputValue(), await onStartup.isChecked()], [false, '5', false], 'the defaults before the answer');
    release();
    await waitFor(() => automatic.isEnabled(), 'the answer');
    await page.unroute('**/bridge/Synchronization/Settings');
    assert(await interval.isDisabled(), 'the interval waits for automatic sync');
    assertEqual(await interval.locator('option').evaluateAll((o) => o.map((e) => e.value)), ['1', '5', '10', '15', '30', '60'], 'the interval choices');
    await automatic.check();
    await waitFor(() => interval.isEnabled(), 'the interval offered with automatic sync');
    await interval.selectOption('15');
    await onStartup.check();
    await waitFor(() => calls('Synchronization.Save').length === 3, 'one save per change');
    assertEqual(calls('Synchronization.Save').map((c) => c.args[0]), [
      { automatic: true, intervalMinutes: 5, onStartup: false },
      { automatic: true, intervalMinutes: 15, onStartup: false },
      { automatic: true, intervalMinutes: 15, onStartup: true },
    ], 'the saves in order');
    await captureStates(page, 'settings-sync');
    await settings.locator('.settings-nav-item[data-section="about"]').click();
    await settings.getByRole('button', { name: '检查更新' }).click();
    assert((await settings.innerText()).includes('0.1.0'), 'the version');
    await captureStates(page, 'settings-about');
    await settings.getByRole('button', { name: '关闭' }).click();

    // The disconnected account's mail stays readable.
    await rows(page).filter({ hasText: 'POP3 来信 1' }).click();
    await waitFor(async () => (await page.locator('.message-body').innerText()).includes('POP3 正文 1。'), 'the stored mail of the disconnected account');

    // A new launch on the same data reads the saved schedule.
    await page.goto('about:blank');
    await world.restart();
    await page.goto(world.url);
    const again = await openSettings(page, 'sync');
    await waitFor(() => again.locator('input[name="automatic"]').isChecked(), 'automatic sync after the restart', 20000);
    assertEqual(await again.locator('select[name="intervalMinutes"]').inputValue(), '15', 'the interval after the restart');
    assert(await again.locator('input[name="onStartup"]').isChecked(), 'the start-up sync after the restart');

    // Moving the data: a folder typed over HTTP, then the program restarts itself and carries the move out.
    const disk = join(world.root, 'disk');
    mkdirSync(disk);
    await again.locator('.settings-nav-item[data-section="storage"]').click();
    await again.getByRole('button', { name: '更改位置' }).click();
    const folder = page.locator('[aria-labelledby="folder-title"]');
    await folder.locator('input[name="folderPath"]').fill(realpathSync(disk));
    await folder.getByRole('button', { name: '选择' }).click();
    const move = again.locator('.storage-move');
    await waitFor(() => move.isVisible(), 'the planned move', 20000);
    const quiet = problems.consoleErrors.length;
    await move.getByRole('button', { name: '重启并迁移' }).click();
    await waitFor(async () => (await again.locator('.settings-note', { hasText: '正在重启并迁移数据…' }).count()) === 1, 'the restart notice');
    await world.restartedByProgram();
    await page.goto('about:blank');
    // The page polled the quitting program until it left: those refused requests are expected.
    const refused = problems.consoleErrors.splice(quiet);
    assert(refused.every((e) => /ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|Failed to load resource/.test(e)), `only refused requests, got ${JSON.stringify(refused)}`);
    await page.goto(world.url);
    const moved = await openSettings(page, 'storage');
    const destination = join(realpathSync(disk), 'Quorvel-data');
    await waitFor(async () => (await moved.innerText()).includes(destination), 'the data directory after the move', 20000);
    assert((await moved.innerText()).includes('数据已迁移到新位置。'), 'the move reported');
    assert(existsSync(join(destination, 'mailbox.db')), 'the database in its new place');
    await moved.getByRole('button', { name: '关闭' }).click();
    await waitFor(async () => (await rows(page).count()) === 2, 'the mail after the move');
    assertClean(problems);
  } finally {
    await context.close();
    await world.stop();
  }
}

/**
 * Storage in the shared mail world: a downloaded attachment is cleaned after
 * a confirmation, which reports what it freed; automatic cleaning keeps one
 * kind ticked; a folder typed over HTTP becomes the planned move, cancelled.
 */
export async function storageSettings(browser, world) {
  world.dovecot.deliver(messageWithAttachment({
    subject: '存储清理附件', name: 'cache.pdf', bytes: randomBytes(300 * 1024), messageId: '<storage-1@example.com>',
  }));
  await world.sync();
  const target = realpathSync(mkdtempSync(join(tmpdir(), 'quorvel-e2e-move-')));
  const { context, page, problems } = await openPage(browser);
  const calls = recordCalls(page);
  try {
    await page.goto(world.url);
    await waitFor(async () => (await rows(page).filter({ hasText: '存储清理附件' }).count()) === 1, 'the message with an attachment', 20000);
    await rows(page).filter({ hasText: '存储清理附件' }).click();
    await page.getByRole('button', { name: '查看附件' }).click();
    const file = page.locator('.attachment-file', { hasText: 'cache.pdf' });
    await file.getByRole('button', { name: '下载' }).click();
    await waitFor(async () => (await file.getByRole('button', { name: '打开' }).count()) === 1, 'the file downloaded', 30000);

    const settings = await openSettings(page, 'storage');
    const attachments = settings.locator('.storage-kind[data-kind="attachments"]');
    await waitFor(async () => (await attachments.locator('.storage-kind-size').innerText()) !== '0 B', 'the attachment cache figure', 10000);
    assert((await settings.innerText()).includes(world.root), 'the data directory shown');
    await captureStates(page, 'settings-storage');
    await attachments.getByRole('button', { name: '清理' }).click();
    const confirm = settings.getByRole('alertdialog');
    assert((await confirm.innerText()).includes('清理后，相关缓存需要联网重新获取。'), 'the warning before cleaning');
    assertEqual(calls('Storage.Clean').length, 0, 'nothing cleaned before the confirmation');
    await captureStates(page, 'settings-storage-confirm');
    await confirm.getByRole('button', { name: '确认清理' }).click();
    const released = settings.locator('.storage-released');
    await waitFor(() => released.isVisible(), 'the freed size', 20000);
    assertEqual(calls('Storage.Clean').map((c) => c.args), [['attachments']], 'the kind cleaned');
    assert(/^已释放 [0-9.]+ (KB|MB)$/.test(await released.innerText()), `the freed size, got ${await released.innerText()}`);
    await waitFor(async () => (await attachments.locator('.storage-kind-size').innerText()) === '0 B', 'the attachment cache empty');

    // Automatic cleaning: each change saved; the last ticked kind stays ticked.
    const automatic = settings.locator('input[name="automaticCleaning"]');
    assert(await settings.locator('select[name="retentionDays"]').isDisabled(), 'retention waits for automatic cleaning');
    await automatic.check();
    await waitFor(() => settings.locator('select[name="retentionDays"]').isEnabled(), 'retention offered');
    await settings.locator('select[name="retentionDays"]').selectOption('7');
    await settings.locator('input[name="auto-images"]').uncheck();
    await settings.locator('input[name="auto-temporary"]').uncheck();
    await waitFor(() => settings.locator('input[name="auto-attachments"]').isDisabled(), 'the last kind held');
    assert(await settings.locator('input[name="auto-attachments"]').isChecked(), 'the last kind still ticked');
    await waitFor(() => calls('Storage.Save').length === 4, 'one save per change');
    assertEqual(calls('Storage.Save').at(-1).args[0], {
      automatic: true, retentionDays: 7, images: false, attachments: true, temporary: false,
    }, 'the last save');

    // A location typed over HTTP, refused when relative, then planned and cancelled.
    await settings.getByRole('button', { name: '更改位置' }).click();
    const folder = page.locator('[aria-labelledby="folder-title"]');
    await waitFor(() => folder.isVisible(), 'the folder dialog');
    assertEqual(await folder.locator('h2').innerText(), '选择数据保存位置', 'the folder dialog title');
    await folder.locator('input[name="folderPath"]').fill('relative/place');
    await folder.getByRole('button', { name: '选择' }).click();
    await waitFor(async () => (await folder.getByRole('alert').count()) === 1, 'the path advice');
    await captureStates(page, 'settings-storage-folder');
    await folder.locator('input[name="folderPath"]').fill(target);
    await folder.getByRole('button', { name: '选择' }).click();
    const move = settings.locator('.storage-move');
    await waitFor(() => move.isVisible(), 'the planned move', 20000);
    assert((await move.innerText()).includes(join(target, 'Quorvel-data')), `the destination, got ${await move.innerText()}`);
    await captureStates(page, 'settings-storage-move');
    await move.getByRole('button', { name: '取消迁移' }).click();
    await waitFor(async () => (await move.count()) === 0, 'the move cancelled');
    assertEqual(calls('Storage.CancelMove').length, 1, 'one cancel');
    assertEqual(calls('Storage.Restart').length, 0, 'no restart');
    // Back as it was, for the tests that share the world.
    await automatic.uncheck();
    await waitFor(() => calls('Storage.Save').length === 5, 'automatic cleaning off again');
    assertClean(problems);
  } finally {
    await context.close();
    rmSync(target, { recursive: true, force: true });
  }
}

/**
 * The settings dialog in a preview mode: General and About work in the page,
 * every section that would reach the back end shows the mode's notice.
 */
export async function previewSettings(page, label, notice) {
  const settings = await openSettings(page);
  await captureStates(page, `settings-${label}-general`);
  await settings.locator('input[name="compactList"]').check();
  await waitFor(async () => (await page.locator('.workspace.compact-list').count()) === 1, 'the compact list');
  await settings.locator('input[name="compactList"]').uncheck();
  for (const section of ['accounts', 'sync', 'assistant', 'storage']) {
    await settings.locator(`.settings-nav-item[data-section="${section}"]`).click();
    await waitFor(async () => (await settings.locator('.settings-preview').innerText()) === notice, `the preview notice under ${section}`);
  }
  await captureStates(page, `settings-${label}`);
  await settings.locator('.settings-nav-item[data-section="about"]').click();
  assert((await settings.innerText()).includes('0.1.0'), 'the version in the preview');
  await settings.getByRole('button', { name: '关闭' }).click();
  await waitFor(async () => (await settings.count()) === 0, 'the settings closed');
}

/**
 * AI settings against the chat-completion peer on loopback: the page's checks
 * send nothing, the model list comes from the peer, a saved key shows as
 * stored and is cleared, and closing the dialog cancels a running test.
 */
export async function assistantSettings(browser, world) {
  const chat = await startChatPeer();
  const { context, page, problems } = await openPage(browser);
  const calls = recordCalls(page);
  try {
    await page.goto(world.url);
    const settings = await openSettings(page, 'assistant');
    const field = (name) => settings.locator(`[name="${name}"]`);
    const alert = settings.getByRole('alert');
    await waitFor(() => field('provider').isEnabled(), 'the AI settings read');
    await field('provider').selectOption('custom');
    await field('customName').fill('本地模型');
    await field('baseUrl').fill('http://llm.example.com/v1');
    await field('model').fill('peer-large');
    await settings.getByRole('button', { name: '测试连接' }).click();
    await waitFor(async () => (await alert.innerText()) === '请输入 HTTPS 接口地址，本地地址可使用 HTTP；请勿在地址中填写密钥。', 'the address advice');
    await field('baseUrl').fill(chat.http);
    await field('apiKey').fill('sk e2e');
    await settings.getByRole('button', { name: '获取模型列表' }).click();
    await waitFor(async () => (await alert.innerText()) === 'API Key 不能包含空白字符，长度不能超过 512 字。', 'the key advice');
    await field('apiKey').fill('sk-e2e-12345678');
    await field('model').fill('m'.repeat(121));
    await settings.getByRole('button', { name: '保存配置' }).click();
    await waitFor(async () => (await alert.innerText()) === '请输入不超过 120 字的模型名称。', 'the model advice');
    assertEqual(calls('Assistant.TestConnection').length + calls('Assistant.Models').length + calls('Assistant.Save').length, 0, 'no call before the checks pass');

    // The models come from the peer, with the key typed here.
    await field('model').fill('');
    await settings.getByRole('button', { name: '获取模型列表' }).click();
    const listed = settings.locator('.assistant-models button');
    await waitFor(async () => (await listed.count()) > 0, 'the model list', 20000);
    assertEqual(await listed.allInnerTexts(), ['peer-large', 'peer-small'], 'the models the peer lists');
    const asked = (await chat.requests()).filter((r) => r.path.endsWith('/models'));
    assertEqual(asked.length, 1, 'one listing at the peer');
    assertEqual(Object.entries(asked[0].headers).find(([k]) => k.toLowerCase() === 'authorization')?.[1], 'Bearer sk-e2e-12345678', 'the key sent to its own endpoint');
    await listed.filter({ hasText: 'peer-small' }).click();
    assertEqual(await field('model').inputValue(), 'peer-small', 'the model taken from the list');

    // Saved: the key is stored and no longer shown.
    await settings.getByRole('button', { name: '保存配置' }).click();
    await waitFor(async () => (await settings.locator('.assistant-key-stored').count()) === 1, 'the key shown as stored', 20000);
    assertEqual(await field('apiKey').inputValue(), '', 'the typed key cleared');
    const saved = calls('Assistant.Save')[0].args[0];
    assertEqual([saved.config.provider, saved.config.baseUrl, saved.config.model, saved.apiKey], ['custom', chat.http, 'peer-small', 'sk-e2e-12345678'], 'the save as sent');
    await captureStates(page, 'settings-assistant');

    // A test that the peer holds open ends when the dialog closes.
    await field('model').fill('stall');
    const answered = page.waitForResponse('**/bridge/Assistant/TestConnection');
    await settings.getByRole('button', { name: '测试连接' }).click();
    await waitFor(() => calls('Assistant.TestConnection').length === 1, 'the test call');
    await waitFor(async () => (await chat.requests()).some((r) => r.path.endsWith('/chat/completions')), 'the test at the peer', 20000);
    const test = calls('Assistant.TestConnection')[0].args[0];
    assertEqual(test.apiKey, '', 'the stored key used for its own endpoint');
    await settings.getByRole('button', { name: '关闭' }).click();
    await waitFor(() => calls('Assistant.Cancel').length === 1, 'the cancel of the running test');
    assertEqual(calls('Assistant.Cancel')[0].args, [test.operationId], 'the test cancelled by its id');
    assertEqual((await (await answered).json()).error?.code, 'CANCELED', 'the test ends cancelled');

    // Clearing the stored key.
    const again = await openSettings(page, 'assistant');
    await waitFor(async () => (await again.locator('.assistant-key-stored').count()) === 1, 'the stored key after reopening');
    await again.getByRole('button', { name: '清除 API Key' }).click();
    await waitFor(async () => (await again.locator('.assistant-key-stored').count()) === 0, 'the key cleared');
    assertEqual(calls('Assistant.ClearKey').length, 1, 'one clear');
    await again.getByRole('button', { name: '关闭' }).click();
    assertClean(problems);
  } finally {
    await context.close();
    await chat.stop();
  }
}
