// iCloud hidden addresses end to end: the test build of the program reaches
// the test iCloud service under the pinned iCloud host names (a connect-to
// seam only that build has); a seeded iCloud account's settings open the
// hidden-address dialog, a pasted session is validated and saved, the
// aliases are listed, one is created with a label, deactivated and
// reactivated.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, screenshotDir, Skip, waitFor } from './harness.mjs';
import { startKeyring } from './peers.mjs';
import { startServing, stop } from './serve.mjs';

const kAccount = '7d4e2b1a-9c3f-4a8e-b6d5-2f1e0c9b8a73';

async function startICloudPeer(binary) {
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  const ready = await Promise.race([
    new Promise((resolve) => lines.once('line', (line) => resolve(JSON.parse(line)))),
    exited.then(() => { throw new Error('the iCloud peer exited before it was ready'); }),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the iCloud peer did not start')), 15000)),
  ]);
  lines.close();
  return {
    ...ready,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

export async function icloudAliases(browser) {
  const binary = process.env.QUORVEL_IMAGE_SEAM_BIN;
  const peerBinary = process.env.QUORVEL_ICLOUD_PEER_BIN;
  const seed = process.env.QUORVEL_ICLOUD_SEED_BIN;
  if (!binary || !peerBinary || !seed) {
    throw new Skip('QUORVEL_IMAGE_SEAM_BIN, QUORVEL_ICLOUD_PEER_BIN and QUORVEL_ICLOUD_SEED_BIN are not set');
  }
  const root = mkdtempSync(join(tmpdir(), 'quorvel-e2e-icloud-'));
  const stops = [];
  const { context, page, problems } = await openPage(browser);
  try {
    const keyring = await startKeyring(join(root, 'keyring'));
    stops.push(keyring.stop);
    const peer = await startICloudPeer(peerBinary);
    stops.push(peer.stop);
    const data = join(root, 'appdata', 'Quorvel', 'data');
    mkdirSync(data, { recursive: true, mode: 0o700 });
    execFileSync(seed, [join(data, 'mailbox.db'), kAccount]);
    const serving = startServing(binary, join(root, 'appdata'), {
      ...keyring.env, SSL_CERT_FILE: peer.caFile, QUORVEL_MODE: '',
      QUORVEL_TEST_ICLOUD_CONNECT_TO: `:443:127.0.0.1:${peer.port}`,
    });
    stops.push(() => stop(serving.child));
    const { url } = await serving.address;
    await page.goto(url);

    await page.getByRole('button', { name: '设置', exact: true }).click();
    const settings = page.locator('.settings-dialog');
    await waitFor(() => settings.isVisible(), 'the settings dialog');
    await settings.locator('.settings-nav-item[data-section="accounts"]').click();
    await settings.getByRole('button', { name: '管理隐藏邮件地址' }).click();
    const dialog = page.locator('.icloud-aliases');
    await waitFor(async () => (await dialog.innerText()).includes('配置 iCloud 会话后可读取隐藏地址。'), 'the dialog without a session');
    assert(await dialog.getByRole('button', { name: '创建隐藏地址' }).isDisabled(), 'no alias can be created without a session');

    // Paste a session: validated with the service, saved, then the list.
    await dialog.locator('input[name="icloud-apple-id"]').fill('jane@icloud.com');
    await dialog.locator('textarea[name="icloud-cookies"]').fill(peer.cookieText);
    await dialog.getByRole('button', { name: '验证并保存到本机' }).click();
    const alias = (email) => dialog.locator('.icloud-alias').filter({ hasText: email });
    await waitFor(async () => (await alias('first@icloud.com').count()) === 1, 'the listed alias', 20000);
    assert((await dialog.innerText()).includes('已保存本地会话：jane@icloud.com'), 'the saved session is shown');

    // Create one with a label.
    await dialog.locator('input[name="icloud-label"]').fill('购物');
    await dialog.getByRole('button', { name: '创建隐藏地址' }).click();
    const created = alias('gen-1@icloud.com');
    await waitFor(async () => (await created.count()) === 1, 'the created alias', 20000);
    assert((await created.innerText()).includes('购物'), 'the created alias has its label');
    assert((await created.innerText()).includes('使用中'), 'the created alias is active');

    // Deactivate it, then reactivate it.
    await created.getByRole('button', { name: '停用' }).click();
    await waitFor(async () => (await created.innerText()).includes('已停用'), 'the alias deactivated', 20000);
    await page.screenshot({ path: join(screenshotDir, 'icloud-aliases.png') });
    await created.getByRole('button', { name: '恢复' }).click();
    await waitFor(async () => (await created.innerText()).includes('使用中'), 'the alias reactivated', 20000);
    assertClean(problems);
  } finally {
    await context.close();
    for (const stopOne of stops.reverse()) await stopOne();
    rmSync(root, { recursive: true, force: true });
  }
}
