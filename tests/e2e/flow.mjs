// The reading flow a user goes through on the preview data: list, open,
// search by text and by recipient, star, move to the trash and back, a batch,
// then language and theme. It relies on the preview data's structure
// (identifiers, folders, flags), not on its texts, so it holds for the
// page's own demo data and for the program's preview database alike.
import { join } from 'node:path';
import { assert, assertEqual, screenshotDir, waitFor } from './harness.mjs';

const first = 'demo-gmail-primary';
const second = 'demo-outlook-work';
const row = (page, account, id) => page.locator(`.list-scroll [role="option"][data-ref="${account}/${id}"]`);
const rows = (page) => page.locator('.list-scroll [role="option"]');
const refs = (page) => rows(page).evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-ref')));
const navItem = (page, label) => page.locator('.sidebar .nav-item', { hasText: label });
const readerButton = (page, label) => page.locator(`.reader-toolbar button[aria-label="${label}"]`);

async function badgeOf(page, label) {
  const badge = navItem(page, label).locator('.badge');
  return (await badge.count()) === 0 ? 0 : Number(await badge.innerText());
}

async function expectToast(page, text) {
  await waitFor(async () => (await page.locator('.toast', { hasText: text }).count()) > 0, `the notice "${text}"`);
}

async function openFolder(page, label) {
  await navItem(page, label).click();
  await waitFor(async () => (await navItem(page, label).getAttribute('aria-current')) === 'page', `folder ${label}`);
  await waitFor(async () => (await page.locator('.list-state', { hasText: '正在加载' }).count()) === 0, 'the list to load');
}

async function shoot(page, name) {
  await page.screenshot({ path: join(screenshotDir, name) });
}

export async function readingFlow(page, { label }) {
  // The inbox of all accounts, newest first, with the first message open.
  await waitFor(async () => (await rows(page).count()) === 8, 'the eight inbox messages');
  assertEqual(await refs(page), [
    `${first}/m1`, `${second}/m2`, `${first}/m3`, `${second}/m4`, `${first}/m5`, `${first}/m6`, `${second}/m7`, `${first}/m8`,
  ], 'inbox order');
  await waitFor(async () => (await row(page, first, 'm1').getAttribute('aria-selected')) === 'true', 'the first message to be open');
  const firstSubject = await row(page, first, 'm1').locator('.subject-text').innerText();
  await waitFor(async () => (await page.locator('.message-subject').innerText()) === firstSubject, 'the first message in the reader');
  await waitFor(async () => (await page.locator('.plain-body p').count()) === 7, 'the seven paragraphs of the first message');
  assertEqual(await page.locator('.attachment').count(), 2, 'attachment lines of the first message');
  assertEqual(await badgeOf(page, '全部收件箱'), 3, 'unread inbox badge');
  await shoot(page, `${label}-inbox.png`);

  // Opening an unread message marks it read.
  assert(await row(page, second, 'm2').evaluate((n) => n.classList.contains('unread')), 'm2 starts unread');
  await row(page, second, 'm2').click();
  await waitFor(async () => !(await row(page, second, 'm2').evaluate((n) => n.classList.contains('unread'))), 'm2 to be read');
  await waitFor(async () => (await badgeOf(page, '全部收件箱')) === 2, 'the unread badge to drop to 2');
  await waitFor(async () => (await page.locator('.plain-body p').count()) === 5, 'the five paragraphs of m2');

  // Keyboard: the arrow keys walk the list.
  await row(page, second, 'm2').focus();
  await page.keyboard.press('ArrowDown');
  await waitFor(async () => (await row(page, first, 'm3').getAttribute('aria-selected')) === 'true', 'ArrowDown to open m3');

  // Search by text: the subject of m7 finds m7.
  const m7Subject = await row(page, second, 'm7').locator('.subject-text').innerText();
  await page.keyboard.press('Control+k');
  await waitFor(() => page.evaluate(() => document.activeElement?.getAttribute('type') === 'search'), 'Ctrl+K to focus the search box');
  await page.keyboard.type(m7Subject);
  await waitFor(async () => {
    const listed = await refs(page);
    return listed.includes(`${second}/m7`) && listed.length < 8;
  }, 'the text search to find m7');
  await shoot(page, `${label}-search.png`);

  // A recipient search: the preview data has no recipients.
  await page.locator('input[type="search"]').fill('to:zhixia.lin@example.com');
  await waitFor(async () => (await page.locator('.list-state.empty').count()) === 1 && (await rows(page).count()) === 0, 'the to: search to find nothing');
  await page.locator('input[type="search"]').fill('');
  await waitFor(async () => (await rows(page).count()) === 8, 'the inbox after clearing the search');

  // Star m5 from the reader; it appears among the starred.
  await row(page, first, 'm5').click();
  await waitFor(async () => (await readerButton(page, '添加星标').count()) === 1, 'm5 in the reader');
  const starredBefore = await badgeOf(page, '星标邮件');
  await readerButton(page, '添加星标').click();
  await waitFor(async () => (await readerButton(page, '取消星标').count()) === 1, 'the star to be set');
  await waitFor(async () => (await badgeOf(page, '星标邮件')) === starredBefore + 1, 'the starred count to grow');
  assert(await row(page, first, 'm5').locator('.star-button.on').count() === 1, 'the list shows the star');

  // Move it to the trash and back.
  await readerButton(page, '删除').click();
  await expectToast(page, '已移至「已删除」，可随时恢复');
  await waitFor(async () => (await row(page, first, 'm5').count()) === 0, 'm5 to leave the inbox');
  await waitFor(async () => (await row(page, first, 'm6').getAttribute('aria-selected')) === 'true', 'the next message to open');
  await waitFor(async () => (await badgeOf(page, '星标邮件')) === starredBefore, 'the trash not to count as starred');
  await openFolder(page, '已删除');
  await waitFor(async () => (await refs(page)).join() === `${first}/m5`, 'm5 in the trash');
  await row(page, first, 'm5').click();
  await readerButton(page, '移回收件箱').click();
  await expectToast(page, '邮件已移回收件箱');
  await waitFor(async () => (await rows(page).count()) === 0, 'the trash to be empty');
  await openFolder(page, '星标邮件');
  await waitFor(async () => (await refs(page)).includes(`${first}/m5`), 'm5 starred again outside the trash');
  await openFolder(page, '全部收件箱');
  await waitFor(async () => (await rows(page).count()) === 8, 'm5 back in the inbox');

  // A batch over two messages chosen with Ctrl+click.
  await row(page, first, 'm3').click({ modifiers: ['Control'] });
  await row(page, first, 'm6').click({ modifiers: ['Control'] });
  await waitFor(async () => (await page.locator('.selection-count').innerText()).includes('2'), 'two messages selected');
  await shoot(page, `${label}-selection.png`);
  await page.locator('.selection-bar button[aria-label="标为未读"]').click();
  await expectToast(page, '已处理 2 封邮件');
  await waitFor(async () => (await page.locator('.selection-bar').count()) === 0, 'the selection bar to close');
  await waitFor(async () => row(page, first, 'm3').evaluate((n) => n.classList.contains('unread')), 'm3 unread again after the batch');

  // Language and theme, stored and applied at once and after a reload.
  await page.locator('button[aria-label="切换语言"]').click();
  await waitFor(async () => (await navItem(page, 'All inboxes').count()) === 1, 'the English folder names');
  assertEqual(await page.evaluate(() => document.documentElement.lang), 'en', 'document language');
  await page.locator('button[aria-label="Switch to dark theme"]').click();
  await waitFor(() => page.evaluate(() => document.documentElement.dataset.theme === 'dark'), 'the dark theme');
  const stored = await page.evaluate(() => [localStorage.getItem('quorvel.language'), localStorage.getItem('quorvel.theme')]);
  assertEqual(stored, ['en', 'dark'], 'stored preferences');
  await shoot(page, `${label}-dark-english.png`);
  await page.reload();
  await waitFor(async () => (await rows(page).count()) === 8, 'the inbox after reloading');
  assertEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.theme]), ['en', 'dark'], 'preferences after reloading');
  await page.locator('button[aria-label="Switch to light theme"]').click();
  await page.locator('button[aria-label="Switch language"]').click();
  await waitFor(async () => (await navItem(page, '全部收件箱').count()) === 1, 'Chinese again');
}

export function assertClean(problems) {
  assertEqual(problems.errors, [], 'page errors');
  assertEqual(problems.consoleErrors, [], 'console errors');
  assertEqual(problems.outside, [], 'requests off 127.0.0.1');
}
