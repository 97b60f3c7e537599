// The built page served as plain files, with no bridge: the browser preview.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openPage } from './browser.mjs';
import { assertClean, readingFlow } from './flow.mjs';
import { assert, assertEqual, waitFor } from './harness.mjs';
import { previewSettings } from './settings.mjs';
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

    // The composer writes into the demo folders only, after the preview's own checks.
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog');
    await waitFor(() => dialog.isVisible(), 'the in-memory composer');
    await page.keyboard.press('Control+k');
    assert(await dialog.getByLabel('收件人').evaluate((input) => input === document.activeElement), 'shortcuts wait while a dialog is open');
    await dialog.getByLabel('收件人').fill('not an address');
    await dialog.getByLabel('主题').fill('预览里的信');
    await waitFor(async () => (await dialog.locator('.composer-status').innerText()).includes('草稿已保留在本次预览中'), 'the preview draft kept');
    await dialog.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await dialog.locator('.composer-error').innerText()).includes('请输入一个有效的收件人邮箱地址。'), 'the recipient refused');
    await dialog.getByLabel('收件人').fill('friend@example.com');
    await dialog.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await dialog.locator('.composer-error').innerText()).includes('请填写邮件主题和正文。'), 'the empty body refused');
    await dialog.getByLabel('正文').fill('只在本页存在。');
    await dialog.getByRole('button', { name: '发送' }).click();
    await waitFor(async () => (await page.locator('.toast', { hasText: '演示邮件已加入「已发送」，未实际发送' }).count()) === 1, 'the demo sent notice');
    await page.locator('.sidebar .nav-item', { hasText: '已发送' }).click();
    await waitFor(async () => (await page.locator('.list-scroll [role="option"]', { hasText: '预览里的信' }).count()) === 1, 'the demo message under 已发送');
    // A draft opened with a double click goes back into the composer.
    await page.locator('.sidebar .nav-item', { hasText: '草稿箱' }).click();
    await page.locator('.list-scroll [role="option"][data-ref="demo-gmail-primary/m10"]').dblclick();
    await waitFor(async () => (await dialog.count()) === 1 && (await dialog.locator('h2').innerText()) === '继续写信', 'the demo draft reopened');
    assert((await dialog.getByLabel('正文').inputValue()).startsWith('明远，整体方向很好。'), 'the demo draft body');
    await dialog.getByRole('button', { name: '关闭' }).first().click();
    await waitFor(async () => (await dialog.count()) === 0, 'the demo draft closed');
    await previewSettings(page, 'browser-preview', '请在桌面客户端中连接真实邮箱，浏览器仅供界面预览。');
    assertEqual(await page.evaluate(() => typeof window.__quorvel?.emit), 'function', 'the event entry point');
    assert(!(await page.content()).includes('quorvel-bridge'), 'no bridge marker in the served page');
    assertClean(problems);
  } finally {
    await context.close();
    await server.close();
  }
}
