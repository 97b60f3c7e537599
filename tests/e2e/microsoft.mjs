// Microsoft sign-in against `quorvel --serve`: the wizard's Microsoft entry
// over the HTTP bridge shows the authorization link (the back end has no
// browser to open), a test browser follows it through the test authority to
// the program's loopback callback, and the new account's inbox fills from a
// Dovecot that takes the token with XOAUTH2.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, Skip, waitFor } from './harness.mjs';
import { startKeyring } from './peers.mjs';
import { startServing, stop } from './serve.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The authority and Dovecot of microsoft_world, until its standard input closes. */
async function startWorld() {
  const binary = process.env.QUORVEL_MICROSOFT_WORLD_BIN;
  if (!binary) throw new Skip('QUORVEL_MICROSOFT_WORLD_BIN is not set; build the microsoft_world target and set it');
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  const ready = await Promise.race([
    new Promise((resolve) => lines.once('line', (line) => resolve(JSON.parse(line)))),
    exited.then(() => { throw new Error('microsoft_world exited before it was ready'); }),
    sleep(30000).then(() => { throw new Error('microsoft_world did not start'); }),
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

/** One GET to the authority as login.example.com at its loopback port; the answer's status and Location. */
function authorize(url, world) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = httpsRequest({
      host: '127.0.0.1', port: world.authorityPort, servername: target.hostname,
      path: target.pathname + target.search, method: 'GET',
      headers: { Host: target.hostname }, ca: readFileSync(world.caFile),
    }, (res) => {
      res.resume();
      resolve({ status: res.statusCode, location: res.headers.location ?? '' });
    });
    req.on('error', reject);
    req.end();
  });
}

export async function microsoftSignIn(browser) {
  const binary = process.env.QUORVEL_MICROSOFT_SEAM_BIN;
  if (!binary) throw new Skip('QUORVEL_MICROSOFT_SEAM_BIN is not set; build the quorvel_microsoft_seam target and set it');
  const root = mkdtempSync(join(tmpdir(), 'quorvel-e2e-microsoft-'));
  chmodSync(root, 0o755);
  const stops = [];
  const { context, page, problems } = await openPage(browser);
  try {
    const world = await startWorld();
    stops.push(world.stop);
    const keyring = await startKeyring(join(root, 'keyring'));
    stops.push(keyring.stop);
    const served = startServing(binary, join(root, 'data'), {
      ...keyring.env, SSL_CERT_FILE: world.caFile, QUORVEL_MODE: '',
      QUORVEL_TEST_MICROSOFT: `${world.authorityPort},${world.imapsPort}`,
    });
    stops.push(() => stop(served.child));
    await page.goto((await served.address).url);

    const add = page.locator('.sidebar-footer button', { hasText: '添加邮箱' });
    await waitFor(() => add.isEnabled(), 'the add-account button', 20000);
    await add.click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('[data-service="microsoft"]').click();
    await dialog.locator('input[name="email"]').fill('alice@outlook.com');
    await dialog.getByRole('button', { name: '使用浏览器登录' }).click();
    await waitFor(async () => (await dialog.getByRole('status').innerText()).includes('请在浏览器中完成登录和授权'),
      'the waiting stage', 15000);
    const link = dialog.locator('a.microsoft-link');
    await waitFor(() => link.isVisible(), 'the authorization link over the HTTP bridge', 15000);
    const url = await link.getAttribute('href');
    assert(url.startsWith('https://login.example.com/common/oauth2/v2.0/authorize?'), `the authorization URL: ${url}`);
    assertEqual(await link.getAttribute('rel'), 'noopener noreferrer', 'the link opens apart from the page');
    assertEqual(new URL(url).searchParams.get('login_hint'), 'alice@outlook.com', 'the address as the login hint');
    assert(await dialog.getByRole('button', { name: '重新打开浏览器' }).isVisible(), 'the browser can be opened again while waiting');

    // The test browser: consent at the authority, then its redirect to the program's listener.
    const consent = await authorize(url, world);
    assertEqual(consent.status, 302, 'the authority sends the browser back');
    assert(consent.location.startsWith('http://localhost:'), `the loopback callback: ${consent.location}`);
    const callback = await fetch(consent.location);
    assertEqual(callback.status, 200, 'the callback is accepted');
    assert((await callback.text()).includes('已收到 Microsoft 授权结果'), 'the callback page tells the user to return');

    await waitFor(async () => (await dialog.count()) === 0, 'the wizard to close after connecting', 30000);
    const rows = page.locator('.list-scroll [role="option"]');
    await waitFor(async () => (await rows.count()) === 1, 'the first sync to fill the inbox', 30000);
    assert((await page.locator('.list-scroll').innerText()).includes('Welcome to Outlook'), 'the received mail listed');
    assertClean(problems);
  } finally {
    await context.close();
    for (const stopOne of stops.reverse()) await stopOne().catch(() => undefined);
    rmSync(root, { recursive: true, force: true });
  }
}
