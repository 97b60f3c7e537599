// The same flow against the program's HTTP bridge in preview mode
// (`quorvel --serve` with QUORVEL_MODE=preview and a fresh data directory).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './browser.mjs';
import { assertClean, readingFlow } from './flow.mjs';
import { assert, assertEqual, Skip, waitFor } from './harness.mjs';
import { previewSettings } from './settings.mjs';

const addressLine = /Quorvel: (http:\/\/127\.0\.0\.1:(\d+)\/#token=([A-Za-z0-9_-]+))/;

/** Starts `quorvel --serve` on `dataDir`; `environment` defaults to the preview mode. */
export function startServing(binary, dataDir, environment = { QUORVEL_MODE: 'preview' }) {
  const child = spawn(binary, ['--serve'], {
    env: { ...process.env, ...environment, APPDATA: dataDir, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  // A restart's new instance writes to the same output: every address seen, in order.
  const seen = [];
  const waiting = [];
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`quorvel --serve printed no address within 20 s:\n${output}`)), 20000);
    const onData = (chunk) => {
      output += chunk;
      const matches = [...output.matchAll(new RegExp(addressLine.source, 'g'))];
      for (const match of matches.slice(seen.length)) seen.push({ url: match[1], port: match[2], token: match[3] });
      if (seen.length > 0) {
        clearTimeout(timer);
        resolve(seen[0]);
      }
      for (const wait of waiting.splice(0)) wait();
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`quorvel --serve exited with ${code}:\n${output}`));
    });
  });
  // Failures are awaited later; mark them handled now so an early exit is no crash.
  address.catch(() => undefined);
  /** The address the `n`-th instance on this output printed (1 is the first). */
  const nthAddress = (n, timeout = 30000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from instance ${n} within ${timeout} ms:\n${output}`)), timeout);
    const check = () => {
      if (seen.length >= n) {
        clearTimeout(timer);
        resolve(seen[n - 1]);
      } else {
        waiting.push(check);
      }
    };
    check();
  });
  return { child, address, nthAddress };
}

export async function stop(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

export async function servedPreview(browser) {
  const binary = process.env.QUORVEL_BIN;
  if (!binary) throw new Skip('QUORVEL_BIN is not set; build the program and set QUORVEL_BIN to run the page against quorvel --serve');
  const dataDir = mkdtempSync(join(tmpdir(), 'quorvel-e2e-'));
  const { child, address } = startServing(binary, dataDir);
  const { context, page, problems } = await openPage(browser);
  try {
    const { url, port, token } = await address;
    const origin = `http://127.0.0.1:${port}`;

    // The bridge refuses calls without the token and from another origin.
    const refused = await fetch(`${origin}/bridge/Mailbox/Accounts`, { method: 'POST', body: '[]' });
    assertEqual(refused.status, 401, 'a call without the token');
    const foreign = await fetch(`${origin}/bridge/Mailbox/Accounts`, {
      method: 'POST', body: '[]', headers: { Authorization: `Bearer ${token}`, Origin: 'http://evil.example' },
    });
    assertEqual(foreign.status, 403, 'a call from another origin');
    const served = await fetch(`${origin}/`);
    const policy = served.headers.get('content-security-policy') ?? '';
    assert(policy.includes("frame-ancestors 'none'") && policy.includes("default-src 'none'"), `the page's policy header, got: ${policy}`);
    assert((await served.text()).includes('<meta name="quorvel-bridge" content="http">'), 'the bridge marker in the served page');

    const objects = new Set();
    page.on('request', (request) => {
      const match = /^\/bridge\/([A-Za-z]+)\//.exec(new URL(request.url()).pathname);
      if (match) objects.add(match[1]);
    });
    await page.goto(url);
    await waitFor(async () => (await page.locator('.mode-badge').innerText()) === '预览模式', 'the local-preview badge');
    assert(!page.url().includes('token'), 'the token leaves the address bar');
    assertEqual(await page.evaluate(() => sessionStorage.getItem('quorvel.bridgeToken')), token, 'the token in session storage');
    assertEqual(await page.locator('.window-controls').count(), 0, 'no window controls over HTTP');
    await readingFlow(page, { label: 'served-preview' });
    // Writing, the assistant and the tools stay in the page: the preview database is read through Mailbox alone.
    await page.keyboard.press('Control+n');
    await waitFor(async () => (await page.locator('.toast', { hasText: '预览模式使用演示数据' }).count()) === 1, 'the preview notice for a new message');
    await page.locator('.tool-rail button[aria-label="待办"]').click();
    await waitFor(async () => (await page.locator('.tool-panel').count()) === 1, 'the tool panel in preview mode');
    await previewSettings(page, 'served-preview', '预览模式使用演示数据，此功能不会连接真实邮箱。');
    assertEqual([...objects], ['Mailbox'], 'the objects called in preview mode');
    assertClean(problems);
  } finally {
    await context.close();
    await stop(child);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

// The page keeps its preferences in local storage, which belongs to its
// origin: a second launch on the same storage root serves on the same port,
// so the browser finds the language and theme chosen before.
export async function servedPreferences(browser) {
  const binary = process.env.QUORVEL_BIN;
  if (!binary) throw new Skip('QUORVEL_BIN is not set; build the program and set QUORVEL_BIN to run the page against quorvel --serve');
  const dataDir = mkdtempSync(join(tmpdir(), 'quorvel-e2e-'));
  const { context, page, problems } = await openPage(browser);
  let child;
  try {
    const first = startServing(binary, dataDir);
    child = first.child;
    const before = await first.address;
    await page.goto(before.url);
    await waitFor(async () => (await page.locator('.mode-badge').count()) === 1, 'the page to start');
    assertEqual(await page.evaluate(() => document.documentElement.lang), 'zh-CN', 'the default language');
    await page.getByRole('button', { name: '切换语言' }).click();
    await page.getByRole('button', { name: 'Switch to dark theme' }).click();
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'dark', 'the dark theme');
    // Leave the page before its server goes, so that no request of it fails.
    await page.goto('about:blank');
    await stop(child);

    const second = startServing(binary, dataDir);
    child = second.child;
    const after = await second.address;
    assertEqual(after.port, before.port, 'the second launch serves on the same port');
    assert(after.token !== before.token, 'a new token for the new launch');
    await page.goto(after.url);
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'en', 'the language chosen before');
    assertEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'dark', 'the theme chosen before');
    await waitFor(async () => (await page.locator('.mode-badge').count()) === 1, 'the page to start again');
    assertClean(problems);
  } finally {
    await context.close();
    if (child) await stop(child);
    rmSync(dataDir, { recursive: true, force: true });
  }
}
