// The relay service's dialog against `quorvel --serve` in normal mode: the
// test relay (the relay_peer process, over TLS with its own CA) holds the
// user's accounts, GNOME Keyring on a private bus protects the stored session.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, Skip, waitFor } from './harness.mjs';
import { captureStates } from './mail.mjs';
import { startKeyring } from './peers.mjs';
import { startServing, stop } from './serve.mjs';

const owner = { email: 'owner@example.com', password: 'relay-password-1' };

/** The relay_peer process seeded from `seed`; resolves with its origin and CA file. */
async function startRelayInstance(binary, dir, seed) {
  const seedFile = join(dir, 'relay-seed.json');
  writeFileSync(seedFile, JSON.stringify(seed));
  const child = spawn(binary, [seedFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`relay_peer exited with ${code}`)));
  });
  const ready = JSON.parse(line);
  return {
    ...ready,
    /** The requests the relay received, as it recorded them. */
    requests: () => new Promise((resolve, reject) => {
      const url = new URL('/peer/requests', ready.origin);
      const asked = request(url, { ca: readFileSync(ready.caFile) }, (response) => {
        let body = '';
        response.on('data', (chunk) => (body += chunk));
        response.on('end', () => resolve(JSON.parse(body)));
      });
      asked.on('error', reject);
      asked.end();
    }),
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await exited;
    },
  };
}

/** Signs in to the test relay, picks its two mailboxes, sees "1 / 2" then "2 / 2", and finds them in the sidebar. */
export async function relayImport(browser) {
  const binary = process.env.QUORVEL_BIN;
  if (!binary) throw new Skip('QUORVEL_BIN is not set; build the program and set QUORVEL_BIN to run the page against quorvel --serve');
  const peerBinary = process.env.QUORVEL_RELAY_PEER_BIN ?? join(dirname(binary), 'relay_peer');
  if (!existsSync(peerBinary)) throw new Skip(`no relay_peer beside the program (${peerBinary})`);
  const root = mkdtempSync(join(tmpdir(), 'quorvel-e2e-relay-'));
  chmodSync(root, 0o755);
  const stops = [];
  const { context, page, problems } = await openPage(browser);
  try {
    const relay = await startRelayInstance(peerBinary, root, {
      users: [{ ...owner, mfaCode: '' }],
      accounts: [
        { id: 'team@example.com', provider: 'quorvel', email: 'team@example.com', name: '团队邮箱', note: '域名邮箱' },
        { id: 'me@example.com', provider: 'quorvel', email: 'me@example.com', name: '我的邮箱' },
        { id: 'g1', provider: 'gmail', email: 'later@gmail.com', name: 'Later', ready: false, note: '尚未完成绑定' },
      ],
      // Each import takes long enough to be seen in progress.
      stalls: { credentials: 700 },
    });
    stops.push(relay.stop);
    const keyring = await startKeyring(join(root, 'keyring'));
    stops.push(keyring.stop);
    const served = startServing(binary, join(root, 'data'), { ...keyring.env, SSL_CERT_FILE: relay.caFile, QUORVEL_MODE: '' });
    stops.push(() => stop(served.child));
    const calls = [];
    page.on('request', (r) => {
      const match = /\/bridge\/Quorvel\/([A-Za-z]+)$/.exec(new URL(r.url()).pathname);
      if (match) calls.push({ method: match[1], args: JSON.parse(r.postData() ?? '[]') });
    });
    await page.goto((await served.address).url);
    const add = page.locator('.sidebar-footer button', { hasText: '添加邮箱' });
    await waitFor(() => add.isEnabled(), 'the add-account button', 20000);
    await add.click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('[data-service="quorvel"]').click();
    await waitFor(() => dialog.locator('input[name="origin"]').isVisible(), 'the relay sign-in form');

    // An http address is refused before any call.
    await dialog.locator('input[name="origin"]').fill(relay.origin.replace('https:', 'http:'));
    await dialog.locator('input[name="email"]').fill(owner.email);
    await dialog.locator('input[name="password"]').fill(owner.password);
    await dialog.getByRole('button', { name: '登录' }).click();
    await waitFor(async () => (await dialog.getByRole('alert').innerText()).includes('https://'), 'the address advice');
    assertEqual(calls.length, 0, 'no call for an http address');
    await dialog.locator('input[name="origin"]').fill(`${relay.origin}/api`);
    await captureStates(page, 'relay-login');
    await dialog.getByRole('button', { name: '登录' }).click();
    await waitFor(() => dialog.locator('.relay-candidate').count().then((n) => n === 3), 'the catalogue', 20000);
    assertEqual(await dialog.locator('.relay-candidate input:checked').count(), 2, 'the ready accounts are chosen');
    assert(await dialog.locator('.relay-candidate[data-email="later@gmail.com"] input').isDisabled(), 'an account not ready cannot be chosen');
    await captureStates(page, 'relay-select');

    await dialog.getByRole('button', { name: '导入所选账号' }).click();
    const progress = dialog.locator('.relay-progress');
    await waitFor(async () => (await progress.innerText()).includes('1 / 2'), 'the first account imported', 20000);
    await waitFor(async () => (await progress.innerText()).includes('2 / 2'), 'the second account imported', 20000);
    await waitFor(() => dialog.locator('.relay-results li[data-state="imported"]').count().then((n) => n === 2), 'two imported accounts');
    await captureStates(page, 'relay-results');
    const imports = calls.filter((c) => c.method === 'Import');
    assertEqual(imports.map((c) => c.args[0].accounts), [
      [{ id: 'team@example.com', provider: 'quorvel' }], [{ id: 'me@example.com', provider: 'quorvel' }],
    ], 'one Import call per chosen account');
    const connectionId = imports[0].args[0].connectionId;
    assert(/^[0-9a-f-]{36}$/.test(connectionId), `a connection id: ${connectionId}`);

    await dialog.getByRole('button', { name: '完成' }).click();
    await waitFor(async () => (await dialog.count()) === 0, 'the dialog to close');
    await waitFor(() => calls.some((c) => c.method === 'Release'), 'the release of the connection');
    assertEqual(calls.find((c) => c.method === 'Release').args, [connectionId], 'the connection released by its id');
    await waitFor(async () => (await page.locator('.sidebar').innerText()).includes('team@example.com')
      || (await page.locator('.sidebar').innerText()).includes('团队邮箱'), 'the imported mailbox in the sidebar', 20000);

    // What the relay saw: the desktop sign-in with an empty code, and no revoke of the kept session.
    const seen = await relay.requests();
    const signIn = seen.find((r) => r.target === '/api/auth/token');
    assertEqual(JSON.parse(signIn.body), {
      client: 'desktop', deviceName: 'Quorvel Linux', email: owner.email, password: owner.password, mfaCode: '',
    }, 'the sign-in request');
    assertEqual(seen.filter((r) => r.target === '/api/auth/token/revoke').length, 0, 'the used connection is kept');
    assertClean(problems);
  } finally {
    await context.close();
    for (const stopOne of stops.reverse()) await stopOne().catch(() => undefined);
    rmSync(root, { recursive: true, force: true });
  }
}
