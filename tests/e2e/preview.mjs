// The built page served as plain files, with no bridge: the browser preview.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openPage } from './browser.mjs';
import { assertClean, readingFlow } from './flow.mjs';
import { assert, assertEqual, waitFor } from './harness.mjs';
import { startStaticServer } from './static-server.mjs';

export const distDir = fileURLToPath(new URL('../../frontend/dist/', import.meta.url));
export const pagePolicy = readFileSync(new URL('../../frontend/csp.txt', import.meta.url), 'utf8').trim();

/** A page the bridge marked as served but opened without its token shows a notice, never demo data. */
export async function missingToken(browser) {
  const server = await startStaticServer(distDir, pagePolicy, { marker: true });
  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${server.origin}/`);
    await waitFor(async () => (await page.locator('.notice-screen', { hasText: '缺少访问令牌' }).count()) === 1, 'the missing-token notice');
    assertEqual(await page.locator('.list-scroll').count(), 0, 'no message list');
    assertClean(problems);
  } finally {
    await context.close();
    await server.close();
  }
}

export async function browserPreview(browser) {
  const server = await startStaticServer(distDir, pagePolicy);
  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${server.origin}/`);
    await waitFor(async () => (await page.locator('.mode-badge').innerText()) === '浏览器预览', 'the browser-preview badge');
    await readingFlow(page, { label: 'browser-preview' });

    // Features that need the desktop client say so instead of doing anything.
    await page.locator('.window-controls button[aria-label="最小化"]').click();
    await waitFor(async () => (await page.locator('.toast', { hasText: '窗口控制请在桌面客户端中体验' }).count()) === 1, 'the window-control notice');
    await page.keyboard.press('Control+n');
    await waitFor(async () => (await page.locator('.toast', { hasText: '浏览器仅供界面预览' }).count()) === 1, 'the preview notice for a new message');
    assertEqual(await page.evaluate(() => typeof window.__quorvel?.emit), 'function', 'the event entry point');
    assert(!(await page.content()).includes('quorvel-bridge'), 'no bridge marker in the served page');
    assertClean(problems);
  } finally {
    await context.close();
    await server.close();
  }
}
