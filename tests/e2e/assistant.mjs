// The AI panel over the desktop window's carrier, played by a scripted shell
// inside the page that streams partial analyses as the shell does: partials
// replace each other, the final answer is kept and found again on reopening,
// leaving the message cancels a running analysis, the suggested reply goes
// into the reply only on the user's click, and answers stay plain text.
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, waitFor } from './harness.mjs';
import { captureStates } from './mail.mjs';
import { distDir, pagePolicy } from './preview.mjs';
import { startStaticServer } from './static-server.mjs';

function scriptedShell() {
  if (window.top !== window) return;
  const calls = [];
  const account = { id: '6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14', provider: 'custom', name: '测试', email: 'me@example.org', subtitle: '', status: 'connected', lastSyncedAt: '' };
  const base = {
    accountId: account.id, sender: '张经理', address: 'manager@example.com', initials: '张', color: 'blue', preview: '', unread: false,
    starred: false, folder: 'inbox', category: '', htmlBody: '', inlineImages: null, contentVersion: 1, attachments: [],
  };
  const messages = [
    { ...base, id: 'inbox-7-1', subject: '预算审批', receivedAt: '2026-12-21T09:00:00Z', body: ['请在周五前确认预算，并安排评审会。'] },
    { ...base, id: 'inbox-7-2', subject: '另一封', receivedAt: '2026-12-21T08:00:00Z', body: ['无关内容。'] },
  ];
  const ok = (data, extra = {}) => ({ data, error: null, ...extra });
  const cache = new Map();
  const final = {
    summary: '经理请你周五前确认预算。<b>不是标记</b>', highlights: ['周五截止', '需要评审会'], tasks: ['确认预算', '安排评审会'],
    reply: '好的，我会在周五前确认。', model: 'test-model', generatedAt: '2026-12-21T09:05:00Z', truncated: false,
  };
  const partial = (summary) => ({ ...final, summary, highlights: [], tasks: [], reply: '', generatedAt: '' });
  let hold = null;
  const handlers = {
    'Mailbox.Accounts': () => ok([account], { mode: 'local-mail' }),
    'Mailbox.List': () => ok({ items: messages.map((m) => ({ ...m, body: [] })), hasMore: false, total: 2 }),
    'Mailbox.Counts': () => ok({ inboxUnread: 0, scopedUnread: 0, scopedTotal: 2, folders: { inbox: 2 }, accountUnread: {}, categories: { '': 2 } }),
    'Mailbox.Get': ([key]) => ok(messages.find((m) => m.id === key.id)),
    'Assistant.Settings': () => ok({ provider: 'custom', customName: 'Test', baseUrl: 'http://127.0.0.1:1', model: 'test-model',
      features: { summary: true, highlights: true, tasks: true, reply: true }, style: 'balanced', hasKey: true }),
    'Assistant.Cached': ([request]) => ok(cache.get(request.key.id) ?? null),
    'Assistant.Analyze': ([request]) => new Promise((resolve) => {
      const emit = (value) => window.__quorvel.emit(`assistant:stream:${request.operationId}`, value);
      hold = {
        id: request.operationId,
        stream: (text) => emit(partial(text)),
        finish: () => {
          cache.set(request.key.id, final);
          resolve(ok(final));
        },
        cancel: () => resolve({ data: partial(''), error: { code: 'CANCELED', message: '操作已取消。' } }),
      };
    }),
    'Assistant.Cancel': ([id]) => {
      if (hold?.id === id) hold.cancel();
      return { error: null };
    },
    'Outgoing.EditorOpen': () => null,
    'Outgoing.Reply': ([key]) => ok({
      attachmentIds: null, id: 'draft-0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60', accountId: key.accountId, revision: 0, to: 'manager@example.com',
      cc: '', bcc: '', subject: 'Re: 预算审批', body: '', replyId: key.id, state: 'draft', updatedAt: '', messageId: '',
    }),
    'Outgoing.Save': ([draft]) => ok({ ...draft, revision: draft.revision + 1, state: 'draft' }),
  };
  window.__shellCalls = calls;
  window.__analysis = { stream: (text) => hold?.stream(text), finish: () => hold?.finish() };
  window.__quorvelSecret = 'launch-secret';
  window.webkit = {
    messageHandlers: {
      quorvel: {
        postMessage(call) {
          calls.push(JSON.parse(JSON.stringify(call)));
          const handler = handlers[`${call.object}.${call.method}`];
          return Promise.resolve(handler ? handler(call.args) : null);
        },
      },
    },
  };
}

const called = (page, method) => page.evaluate((m) => window.__shellCalls.filter((c) => c.object === 'Assistant' && c.method === m), method);

export async function assistantPanel(browser) {
  const server = await startStaticServer(distDir, pagePolicy);
  const { context, page, problems } = await openPage(browser);
  await context.addInitScript(scriptedShell);
  try {
    await page.goto(`${server.origin}/`);
    await waitFor(async () => (await page.locator('.message-subject').innerText()) === '预算审批', 'the open message');
    await page.locator('.tool-rail button[aria-label="AI 助手"]').click();
    const panel = page.locator('.assistant-panel');
    await waitFor(async () => (await panel.locator('.assistant-disclosure').count()) === 1, 'the disclosure');
    assert((await panel.innerText()).includes('图片和附件不会发送'), 'the disclosure says what is not sent');
    await waitFor(async () => (await called(page, 'Cached')).length === 1, 'the cache asked first');

    await panel.getByRole('button', { name: '开始分析' }).click();
    await waitFor(async () => (await called(page, 'Analyze')).length === 1, 'the analysis started');
    await page.evaluate(() => window.__analysis.stream('经理'));
    await waitFor(async () => (await panel.locator('.assistant-text').innerText()) === '经理', 'the first partial');
    await page.evaluate(() => window.__analysis.stream('经理请你周五前'));
    await waitFor(async () => (await panel.locator('.assistant-text').innerText()) === '经理请你周五前', 'a later partial replaces it');
    assert((await panel.innerText()).includes('正在流式接收分析结果…'), 'the streaming notice');
    await captureStates(page, 'assistant-streaming');
    await page.evaluate(() => window.__analysis.finish());
    await waitFor(async () => (await panel.innerText()).includes('分析已保存到本机。'), 'the final answer saved');
    assertEqual(await panel.locator('.assistant-text').innerText(), '经理请你周五前确认预算。<b>不是标记</b>', 'the answer as plain text');
    assertEqual(await panel.locator('.assistant-result b').count(), 0, 'no markup from the answer');
    await panel.getByRole('tab', { name: '要点' }).click();
    assertEqual(await panel.locator('.assistant-number').allInnerTexts(), ['01', '02'], 'numbered highlights');
    await captureStates(page, 'assistant-done');

    // The suggested reply reaches the reply only when asked.
    await panel.getByRole('tab', { name: '建议回复' }).click();
    assertEqual(await page.getByRole('dialog').count(), 0, 'no composer before the click');
    await panel.getByRole('button', { name: '加入回复' }).click();
    const dialog = page.getByRole('dialog');
    await waitFor(async () => (await dialog.count()) === 1 && (await dialog.getByLabel('正文').inputValue()) === '好的，我会在周五前确认。', 'the reply body');
    await dialog.getByRole('button', { name: '关闭' }).first().click();
    await waitFor(async () => (await dialog.count()) === 0, 'the reply closed');

    // Leaving the message during an analysis cancels it; coming back finds the saved one.
    const rowOf = (subject) => page.locator('.list-scroll [role="option"]', { hasText: subject });
    await rowOf('另一封').click();
    await panel.getByRole('button', { name: '开始分析' }).click();
    await waitFor(async () => (await called(page, 'Analyze')).length === 2, 'a second analysis');
    const running = (await called(page, 'Analyze'))[1].args[0].operationId;
    await rowOf('预算审批').click();
    await waitFor(async () => (await called(page, 'Cancel')).some((c) => c.args[0] === running), 'the analysis cancelled on leaving');
    await waitFor(async () => (await panel.getByRole('tab', { name: '摘要' }).count()) === 1, 'the saved analysis on reopening');
    await panel.getByRole('tab', { name: '摘要' }).click();
    assert((await panel.locator('.assistant-text').innerText()).startsWith('经理请你周五前确认预算。'), 'the saved summary');
    assertEqual((await called(page, 'Analyze')).length, 2, 'reopening analyses nothing');
    assertClean(problems);
  } finally {
    await context.close();
    await server.close();
  }
}
