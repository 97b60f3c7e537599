// The AI panel against `quorvel --serve` in normal mode and the chat peer:
// an analysis trickles in as partial summaries, leaving the message cancels
// it in the back end, a finished one is saved and found again without a
// second request at the peer, and its suggested reply reaches the reply only
// on the user's click.
import { randomUUID } from 'node:crypto';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, waitFor } from './harness.mjs';
import { captureStates, countCalls, navItem, openWorkspace, rawMessage, rows } from './mail.mjs';
import { startChatPeer } from './peers.mjs';

const answer = {
  summary: '经理请你在周五前确认预算，并安排下周的评审会。',
  highlights: ['预算周五截止', '需要安排评审会'],
  tasks: ['确认预算', '预订会议室'],
  reply: '好的，我会在周五前确认预算，并预订下周的会议室。',
};

export async function analysisAgainstChatPeer(browser, world) {
  const peer = await startChatPeer();
  try {
    const put = await fetch(`${peer.http}/peer/text`, { method: 'POST', body: JSON.stringify(answer) });
    assertEqual(put.status, 204, 'the peer takes the answer to stream');
    // The model picks the peer's behaviour: "trickle" streams and never ends, any other name answers at once.
    const configure = async (model) => {
      const saved = await world.call('Assistant', 'Save', [{
        config: {
          provider: 'custom', customName: '测试服务', baseUrl: peer.http, model, style: 'balanced', hasKey: false,
          features: { summary: true, highlights: true, tasks: true, reply: true },
        },
        apiKey: 'sk-peer-test-0123456789',
      }]);
      assert(saved.error === null, `saving the assistant's configuration: ${JSON.stringify(saved.error)}`);
    };
    const completions = async () => (await peer.requests()).filter((r) => r.path === '/chat/completions');
    await configure('trickle');
    for (const [subject, body, id] of [['预算评审', '请在周五前确认预算，并安排下周的评审会。', 1], ['周会纪要', '本周会议纪要见正文。', 2]]) {
      world.dovecot.deliver(rawMessage({ from: '张经理 <manager@example.com>', subject, body, messageId: `<analysis-${id}-${randomUUID()}@example.com>` }));
    }
    await world.sync();

    const { context, page, problems } = await openPage(browser);
    const calls = countCalls(page);
    const analyzed = [];
    page.on('response', (response) => {
      if (response.url().endsWith('/bridge/Assistant/Analyze')) analyzed.push(response.json());
    });
    try {
      await openWorkspace(page, world);
      await navItem(page, '全部收件箱').click();
      const open = async (subject) => {
        await rows(page).filter({ hasText: subject }).click();
        await waitFor(async () => (await page.locator('.message-subject').innerText()) === subject, `the message ${subject}`);
      };
      await open('预算评审');
      await page.locator('.tool-rail button[aria-label="AI 助手"]').click();
      const panel = page.locator('.assistant-panel');
      await waitFor(async () => (await panel.locator('.assistant-disclosure').count()) === 1, 'the disclosure');
      await waitFor(async () => calls('Assistant.Cached') === 1, 'the saved analysis asked for first');

      // Partial summaries replace each other as the peer streams; the stream never ends.
      await panel.getByRole('button', { name: '开始分析' }).click();
      const seen = new Set();
      await waitFor(async () => {
        const text = (await panel.locator('.assistant-text').count()) === 1 ? await panel.locator('.assistant-text').innerText() : '';
        if (text !== '') seen.add(text);
        return text === answer.summary;
      }, 'the whole summary streamed', 20000);
      assert(seen.size >= 2, `partial summaries before the whole one, saw ${[...seen].join(' | ')}`);
      assert([...seen].every((text) => answer.summary.startsWith(text)), 'each partial is the summary so far');
      assert((await panel.innerText()).includes('正在流式接收分析结果…'), 'the streaming notice');
      await captureStates(page, 'analysis-streaming');
      const [request] = await completions();
      assertEqual(request.headers.Authorization, 'Bearer sk-peer-test-0123456789', 'the key reaches its own service');
      const sent = JSON.parse(request.body);
      assertEqual(sent.model, 'trickle', 'the configured model');
      assert(sent.messages[1].content.includes('请在周五前确认预算'), 'the text body goes to the service');

      // Leaving the message cancels the analysis in the back end.
      assertEqual(calls('Assistant.Analyze'), 1, 'one analysis');
      await open('周会纪要');
      await waitFor(async () => calls('Assistant.Cancel') === 1, 'the analysis cancelled on leaving');
      await waitFor(() => analyzed.length === 1, 'the analysis answered');
      const cancelled = await analyzed[0];
      assertEqual(cancelled.error?.code, 'CANCELED', 'the running analysis ends cancelled');

      // A service that answers at once: the analysis is saved and shown whole.
      await configure('peer-model');
      await open('预算评审');
      await waitFor(async () => calls('Assistant.Cached') >= 3, 'the saved analysis asked for again');
      await panel.getByRole('button', { name: '开始分析' }).click();
      await waitFor(async () => (await panel.innerText()).includes('分析已保存到本机。'), 'the analysis saved', 20000);
      assertEqual(await panel.locator('.assistant-text').innerText(), answer.summary, 'the summary');
      await panel.getByRole('tab', { name: '要点' }).click();
      assertEqual(await panel.locator('.assistant-number').allInnerTexts(), ['01', '02'], 'numbered highlights');
      assert((await panel.locator('.assistant-list').innerText()).includes(answer.highlights[1]), 'the highlights');
      await panel.getByRole('tab', { name: '待办事项' }).click();
      await captureStates(page, 'analysis-done');
      assertEqual((await completions()).length, 2, 'two analyses at the peer');

      // Reopening the message finds the saved analysis; the peer hears nothing more.
      await open('周会纪要');
      await open('预算评审');
      await waitFor(async () => (await panel.getByRole('tab', { name: '摘要' }).count()) === 1, 'the saved analysis on reopening');
      await panel.getByRole('tab', { name: '摘要' }).click();
      assertEqual(await panel.locator('.assistant-text').innerText(), answer.summary, 'the saved summary');
      assertEqual(calls('Assistant.Analyze'), 2, 'reopening analyses nothing');
      assertEqual((await completions()).length, 2, 'no request at the peer on reopening');

      // The suggested reply goes into the reply only on the click.
      await panel.getByRole('tab', { name: '建议回复' }).click();
      assertEqual(calls('Outgoing.Reply'), 0, 'no reply prepared before the click');
      assertEqual(await page.getByRole('dialog').count(), 0, 'no composer before the click');
      await panel.getByRole('button', { name: '加入回复' }).click();
      const dialog = page.getByRole('dialog');
      await waitFor(async () => (await dialog.count()) === 1 && (await dialog.getByLabel('正文').inputValue()) === answer.reply, 'the suggested reply in the reply');
      assertEqual(await dialog.getByLabel('主题').inputValue(), 'Re: 预算评审', 'the reply to the analysed message');
      await captureStates(page, 'analysis-reply');
      await dialog.getByRole('button', { name: '关闭' }).first().click();
      await waitFor(async () => (await dialog.count()) === 0, 'the reply closed');
      assertClean(problems);
    } finally {
      await context.close();
    }
  } finally {
    // The served instance goes on to other tests without this key.
    await world.call('Assistant', 'ClearKey').catch(() => undefined);
    await peer.stop();
  }
}
