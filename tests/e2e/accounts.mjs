// The account wizard against `quorvel --serve` in normal mode for a new user:
// no account yet, Dovecot holding the mailbox, the SMTP peer for the outgoing
// test, GNOME Keyring on a private bus for the stored password.
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, Skip, waitFor } from './harness.mjs';
import { captureStates, rawMessage } from './mail.mjs';
import { mailUser, makeCA, startDovecot, startKeyring, startSmtp } from './peers.mjs';
import { startServing, stop } from './serve.mjs';

/** A new user's served program with Dovecot, the SMTP peer and a private keyring; `restart()` serves the same data again. */
export async function startNewUser() {
  const binary = process.env.QUORVEL_BIN;
  if (!binary) throw new Skip('QUORVEL_BIN is not set; build the program and set QUORVEL_BIN to run the page against quorvel --serve');
  const root = mkdtempSync(join(tmpdir(), 'quorvel-e2e-wizard-'));
  chmodSync(root, 0o755);
  const stops = [];
  const world = { root };
  world.stop = async () => {
    for (const stopOne of stops.reverse()) await stopOne().catch(() => undefined);
    rmSync(root, { recursive: true, force: true });
  };
  try {
    const ca = makeCA(root);
    world.dovecot = await startDovecot(join(root, 'dovecot'), ca);
    stops.push(world.dovecot.stop);
    world.smtp = await startSmtp(join(root, 'smtp'), ca);
    stops.push(world.smtp.stop);
    const keyring = await startKeyring(join(root, 'keyring'));
    stops.push(keyring.stop);
    const environment = { ...keyring.env, SSL_CERT_FILE: ca.caFile, QUORVEL_MODE: '' };
    let served = startServing(binary, join(root, 'data'), environment);
    stops.push(() => stop(served.child));
    world.url = (await served.address).url;
    world.restart = async () => {
      await stop(served.child);
      served = startServing(binary, join(root, 'data'), environment);
      world.url = (await served.address).url;
    };
    // After Storage.Restart: the instance the program started itself serves, on the same output.
    world.restartedByProgram = async () => {
      const oldPid = served.child.pid;
      const address = await served.nthAddress(2);
      const pid = restartedInstance(oldPid);
      stops.push(() => stopPid(pid));
      world.url = address.url;
      return pid;
    };
    return world;
  } catch (error) {
    await world.stop();
    throw error;
  }
}

/** The process the program started with "--quorvel-restart <oldPid>". */
function restartedInstance(oldPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.includes('--quorvel-restart') && args.includes(String(oldPid))) return Number(entry);
    } catch {
      // Gone while listing.
    }
  }
  throw new Error(`no instance restarted from ${oldPid}`);
}

/** Ends a process that is not our child: SIGTERM, then SIGKILL after 10 s. */
async function stopPid(pid) {
  const alive = () => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  if (!alive()) return;
  process.kill(pid, 'SIGTERM');
  const until = Date.now() + 10000;
  while (alive() && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  if (alive()) process.kill(pid, 'SIGKILL');
}

/** The bound calls the page makes, with their decoded arguments. */
export function recordCalls(page) {
  const made = [];
  page.on('request', (request) => {
    const match = /\/bridge\/([A-Za-z]+)\/([A-Za-z]+)$/.exec(new URL(request.url()).pathname);
    if (match && request.method() === 'POST') made.push({ key: `${match[1]}.${match[2]}`, args: JSON.parse(request.postData() ?? '[]') });
  });
  return (key) => made.filter((c) => c.key === key);
}

/** A new user checks two services' secrets, then adds a custom IMAP account and sees its first sync fill the list. */
export async function wizardCustomImap(browser) {
  const world = await startNewUser();
  const { context, page, problems } = await openPage(browser);
  const calls = recordCalls(page);
  try {
    for (let n = 1; n <= 3; n++) {
      world.dovecot.deliver(rawMessage({
        from: 'Carol <carol@example.net>', subject: `欢迎邮件 ${n}`, body: `第 ${n} 封。`, messageId: `<welcome-${n}@example.net>`,
      }));
    }
    await page.goto(world.url);
    const add = page.locator('.sidebar-footer button', { hasText: '添加邮箱' });
    await waitFor(() => add.isEnabled(), 'the add-account button', 20000);
    await add.click();
    const dialog = page.getByRole('dialog');
    await waitFor(() => dialog.isVisible(), 'the wizard');
    assertEqual(await dialog.locator('.wizard-service').count(), 11, 'the catalogue lists every service');
    await captureStates(page, 'wizard-catalogue');

    // Gmail: the grouped app password goes out without its spaces; closing the wizard cancels the test.
    // The test call is held on its way so that the wizard surely closes while it runs.
    let release = () => undefined;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/bridge/AccountManager/TestConnection', async (route) => {
      await held;
      await route.continue();
    });
    await dialog.locator('[data-service="gmail"]').click();
    await dialog.locator('input[name="email"]').fill('new.user@gmail.com');
    await dialog.locator('input[name="secret"]').fill('abcd efgh ijkl mnop');
    await captureStates(page, 'wizard-password');
    await dialog.getByRole('button', { name: '测试连接' }).click();
    await waitFor(() => calls('AccountManager.TestConnection').length === 1, 'the Gmail test call');
    const sent = calls('AccountManager.TestConnection')[0].args[0];
    assertEqual(sent.secret, 'abcdefghijklmnop', 'the Gmail secret as the bridge receives it');
    assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(sent.operationId), `a UUID operation id: ${sent.operationId}`);
    await dialog.getByRole('button', { name: '关闭' }).click();
    await waitFor(async () => (await dialog.count()) === 0, 'the wizard to close');
    await waitFor(() => calls('AccountManager.CancelOperation').length === 1, 'the cancel of the running test');
    assertEqual(calls('AccountManager.CancelOperation')[0].args, [sent.operationId], 'the running test cancelled by its id');
    const answered = page.waitForResponse('**/bridge/AccountManager/TestConnection');
    release();
    // The back end took the cancel before the test arrived and ends the test at once.
    assertEqual((await (await answered).json()).error?.code, 'CANCELED', 'the held test ends cancelled');
    await page.unroute('**/bridge/AccountManager/TestConnection');

    // linux.do: a 7-character token sends no call.
    await add.click();
    await dialog.locator('[data-service="linuxdo"]').click();
    await dialog.locator('input[name="email"]').fill('someone@linux.do');
    await dialog.locator('input[name="secret"]').fill('1234567');
    await dialog.getByRole('button', { name: '连接并保存' }).click();
    await waitFor(async () => (await dialog.getByRole('alert').innerText()).includes('认证令牌'), 'the token advice');
    await captureStates(page, 'wizard-advice');
    assertEqual(calls('AccountManager.Connect').length, 0, 'no connect for a short token');

    // The custom IMAP account.
    await dialog.getByRole('button', { name: '选择其他邮箱服务' }).click();
    await dialog.locator('[data-service="custom"]').click();
    await dialog.locator('input[name="email"]').fill('alice@example.org');
    await dialog.locator('input[name="serviceName"]').fill('测试邮箱');
    await dialog.locator('input[name="incoming-host"]').fill('https://127.0.0.1');
    await dialog.locator('input[name="outgoing-host"]').fill('127.0.0.1');
    await dialog.locator('input[name="password"]').fill(mailUser.password);
    await dialog.getByRole('button', { name: '测试连接' }).click();
    await waitFor(async () => (await dialog.getByRole('alert').innerText()).includes('1–65535'), 'the host advice');
    assertEqual(calls('AccountManager.TestConnection').length, 1, 'no call for a host with a scheme');
    await dialog.locator('input[name="incoming-host"]').fill('127.0.0.1');
    await dialog.locator('select[name="incoming-security"]').selectOption('starttls');
    assertEqual(await dialog.locator('input[name="incoming-port"]').inputValue(), '143', 'STARTTLS sets the IMAP port');
    await dialog.locator('select[name="incoming-security"]').selectOption('tls');
    assertEqual(await dialog.locator('input[name="incoming-port"]').inputValue(), '993', 'SSL / TLS sets the IMAP port');
    await dialog.locator('input[name="incoming-port"]').fill(String(world.dovecot.ports.imaps));
    await dialog.locator('input[name="outgoing-port"]').fill(String(world.smtp.ports.tls));
    await dialog.locator('input[name="username"]').fill(mailUser.name);
    await captureStates(page, 'wizard-custom');
    await dialog.getByRole('button', { name: '测试连接' }).click();
    await waitFor(async () => (await dialog.locator('.wizard-passed, .wizard-error').count()) > 0, 'the test to end', 30000);
    assertEqual(await dialog.locator('.wizard-passed, .wizard-error').innerText(), '收件和发件连接均已通过', 'the test result');
    await dialog.getByRole('button', { name: '连接并保存' }).click();
    await waitFor(async () => (await dialog.count()) === 0, 'the wizard to close after connecting', 30000);
    const connect = calls('AccountManager.Connect');
    assertEqual(connect.length, 1, 'one connect');
    assertEqual(connect[0].args[0].custom.incoming, {
      host: '127.0.0.1', port: world.dovecot.ports.imaps, security: 'tls', username: mailUser.name,
    }, 'the incoming server as sent');
    assert(calls('Synchronization.Start').length + calls('AccountManager.StartSync').length > 0, 'the first sync started');
    const rows = page.locator('.list-scroll [role="option"]');
    await waitFor(async () => (await rows.count()) === 3, 'the first sync to fill the list', 30000);
    assert((await page.locator('.list-scroll').innerText()).includes('欢迎邮件 1'), 'the received mail listed');
    assertClean(problems);
  } finally {
    await context.close();
    await world.stop();
  }
}
