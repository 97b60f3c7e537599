// The desktop window's carrier, played by a scripted shell inside the page:
// the message handler answers Mailbox calls for one hostile HTML message and
// records Shell calls. Checks the reading frame in a real browser: nothing
// leaves the machine, links go to the shell by index, remote images come in
// through LoadImage three at a time, the frame sizes itself.
import { join } from 'node:path';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, screenshotDir, waitFor } from './harness.mjs';
import { distDir, pagePolicy } from './preview.mjs';
import { startStaticServer } from './static-server.mjs';

const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mN8IWXFQApgHFUwqmB4KQAANwIUCbj8rJkAAAAASUVORK5CYII=';

const remote = Array.from({ length: 50 }, (_, i) => `https://img${i}.example/p.png`);

const html = `<!doctype html><html><head>
<meta http-equiv="refresh" content="0;url=https://evil.example/refresh">
<base href="https://evil.example/">
<link rel="stylesheet" href="https://evil.example/sheet.css">
<style>@import url(https://evil.example/import.css); .hero { background: url(https://cdn.example/bg.png) } h1 { color: #224 }</style>
<script>parent.postMessage({ type: 'link', index: 0 }, '*')</script>
</head><body onload="alert(1)">
<h1 id="top">季度通讯</h1>
<p><a id="good" href="https://example.org/report?id=7">阅读完整报告</a></p>
<p><a id="bad" href="javascript:alert(1)">不会执行的链接</a></p>
<p><a id="mail" href="mailto:team@example.org">联系我们</a></p>
<form action="https://evil.example/steal"><input name="q" autofocus></form>
<svg><image href="https://evil.example/svg.png"/></svg>
<iframe src="https://evil.example/frame"></iframe>
<img id="srcset" src="cid:logo" srcset="https://evil.example/2x.png 2x" width="16" height="16">
<div class="hero" style="height: 30px; background-image: url('https://cdn.example/inline.png')"></div>
<img id="banner" src="http://localhost/banner.png" width="600" height="120">
<table width="1600"><tr><td>表格不会比阅读区更宽。</td></tr></table>
<div id="wide" style="width: 1600px">固定宽度的内容会被缩小到阅读区的宽度。</div>
<div id="tall" style="height: 900px">长内容</div>
${remote.map((src, i) => `<img class="remote" data-n="${i}" src="${src}" width="8" height="8">`).join('')}
</body></html>`;

/** Runs in the page before its own scripts: the shell's half of the window carrier. */
function scriptedShell({ message, png: image }) {
  if (window.top !== window) return;
  const calls = [];
  const loads = { running: 0, peak: 0, sources: [] };
  const account = { id: 'acc-1', provider: 'gmail', name: '测试账户', email: 'me@example.org', subtitle: '', status: 'connected', lastSyncedAt: '' };
  const ok = (data, extra = {}) => ({ data, error: null, ...extra });
  const summary = { ...message, body: [], htmlBody: '', inlineImages: null };
  // 120 messages: the HTML one first, then plain ones; the second page fails once.
  const plain = Array.from({ length: 119 }, (_, i) => ({
    ...summary, id: `inbox-1-${1000 - i}`, subject: `第 ${i + 2} 封`, htmlBody: '', color: 'sage',
    receivedAt: new Date(Date.UTC(2026, 8, 7) - i * 60000).toISOString(),
  }));
  const all = [summary, ...plain];
  let accountsAsked = 0;
  let secondPageAsked = 0;
  const failure = (code, text) => ({ data: null, error: { code, message: text } });
  const handlers = {
    'Mailbox.Accounts': () => {
      accountsAsked += 1;
      // The first answer comes while start-up is still opening the database.
      if (accountsAsked === 1) return { ...failure('STORAGE_ERROR', '本地邮件数据暂时不可用，请重试。'), mode: '' };
      return ok([account], { mode: 'local-mail' });
    },
    'Mailbox.List': ([request]) => {
      if (request.offset === 0) return ok({ items: all.slice(0, 100), hasMore: true, total: 120 });
      secondPageAsked += 1;
      if (secondPageAsked === 1) return failure('STORAGE_ERROR', '本地邮件数据暂时不可用，请重试。');
      return ok({ items: all.slice(request.offset, request.offset + 100), hasMore: false, total: 120 });
    },
    'Mailbox.Counts': () => ok({ inboxUnread: 0, scopedUnread: 0, scopedTotal: 120, folders: { inbox: 120 }, accountUnread: {}, categories: { '': 120 } }),
    'Mailbox.Get': ([key]) => ok(key.id === message.id ? message : { ...all.find((m) => m.id === key.id), body: ['纯文本正文'] }),
    'Mailbox.Update': ([request]) => ok({ ...message, ...request, key: undefined }),
    'Mailbox.LoadImage': async ([request]) => {
      loads.sources.push(request.source);
      loads.running += 1;
      loads.peak = Math.max(loads.peak, loads.running);
      await new Promise((r) => setTimeout(r, 15));
      loads.running -= 1;
      if (request.source.includes('img2.')) return { data: '', error: { code: 'IMAGE_FAILED', message: '图片加载失败' } };
      if (request.source.includes('img3.')) return ok('data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=');
      return ok(image);
    },
  };
  window.__shellCalls = calls;
  window.__imageLoads = loads;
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

export async function windowCarrier(browser) {
  const server = await startStaticServer(distDir, pagePolicy);
  const { context, page, problems } = await openPage(browser);
  const message = {
    id: 'inbox-1-7', accountId: 'acc-1', sender: '通讯编辑部', address: 'news@example.org', initials: '通', color: 'blue',
    subject: '季度通讯：HTML 邮件', preview: '请查看完整报告', receivedAt: '2026-09-08T02:00:00Z', unread: false, starred: false,
    folder: 'inbox', category: '订阅', body: ['季度通讯'], htmlBody: html, inlineImages: [{ cid: 'logo', dataUrl: png }],
    contentVersion: 1, attachments: [],
  };
  await context.addInitScript(scriptedShell, { message, png });
  try {
    await page.goto(`${server.origin}/`);
    // A failed first answer keeps the start-up notice up, then the workspace follows.
    await waitFor(async () => (await page.locator('.notice-screen', { hasText: '本地邮件数据暂时不可用，请重试。' }).count()) === 1, 'the start-up notice');
    const frameElement = page.locator('.mail-frame');
    await frameElement.waitFor();
    assertEqual(await frameElement.getAttribute('sandbox'), 'allow-scripts', 'the frame sandbox');
    assertEqual(await frameElement.getAttribute('referrerpolicy'), 'no-referrer', 'the frame referrer policy');
    assertEqual(await page.locator('.mode-badge').count(), 0, 'no preview badge in local mail');
    assert(await page.evaluate(() => window.__quorvelSecret === undefined), 'the secret is taken from the window');

    const frame = await waitFor(() => page.frames().find((f) => f !== page.mainFrame() && f.url().startsWith('about:srcdoc')), 'the reading frame');
    await waitFor(async () => (await frameElement.evaluate((f) => f.getBoundingClientRect().height)) > 100, 'the frame to take its content height');
    const height = await frameElement.evaluate((f) => f.getBoundingClientRect().height);
    const content = await frame.evaluate(() => document.documentElement.scrollHeight);
    assert(Math.abs(height - content) <= 2, `the frame is as tall as its content (${height} vs ${content})`);

    // Wide content is scaled to the frame's width.
    const fit = await frame.evaluate(() => ({
      zoom: document.body.style.zoom,
      table: document.getElementById('wide').getBoundingClientRect().right,
      width: document.documentElement.clientWidth,
    }));
    assert(Number(fit.zoom) > 0 && Number(fit.zoom) < 1, `wide content is zoomed out, got ${fit.zoom}`);
    assert(fit.table <= fit.width + 1, `the wide table fits (${fit.table} > ${fit.width})`);

    // A blank image keeps the shape its width and height give, not the placeholder pixel's square.
    const banner = await frame.evaluate(() => {
      const box = document.getElementById('banner').getBoundingClientRect();
      return { width: box.width, height: box.height };
    });
    assert(banner.height > 0 && Math.abs(banner.width / banner.height - 5) < 0.1, `the 600×120 banner keeps its shape, got ${JSON.stringify(banner)}`);

    // Nothing active or external survived.
    const inside = await frame.evaluate(() => ({
      scripts: document.scripts.length,
      forbidden: document.querySelectorAll('form, input, svg, iframe, base, link, meta[http-equiv="refresh"]').length,
      handlers: [...document.querySelectorAll('*')].flatMap((e) => e.getAttributeNames()).filter((n) => n.startsWith('on')),
      srcset: document.getElementById('srcset').getAttribute('srcset'),
      inline: document.getElementById('srcset').getAttribute('src'),
    }));
    assertEqual(inside.scripts, 1, 'only the frame script');
    assertEqual(inside.forbidden, 0, 'forbidden elements');
    assertEqual(inside.handlers, [], 'event handler attributes');
    assertEqual(inside.srcset, null, 'srcset');
    assertEqual(inside.inline, png, 'the cid image');

    // Remote images, style sheets and style attributes included: 48 slots in
    // document order, loaded three at a time; SVG answers and failures stay blank.
    await waitFor(() => page.evaluate(() => window.__imageLoads.sources.length === 48 && window.__imageLoads.running === 0), 'the 48 image loads');
    const loads = await page.evaluate(() => window.__imageLoads);
    const expected = ['https://cdn.example/bg.png', 'https://cdn.example/inline.png', ...remote.slice(0, 46)];
    assertEqual(loads.sources, expected, 'LoadImage sources in document order');
    assert(loads.peak <= 3, `at most three loads at once, saw ${loads.peak}`);
    const secret = await page.evaluate(() => window.__shellCalls.every((c) => c.secret === 'launch-secret'));
    assert(secret, 'every call carries the launch secret');
    const images = await waitFor(async () => {
      const srcs = await frame.evaluate(() => [...document.querySelectorAll('img.remote')].map((i) => i.getAttribute('src')));
      return srcs[0] === png && srcs[45] === png ? srcs : null;
    }, 'the loaded images in the frame');
    assert(images[2].startsWith('data:image/gif;base64,') && images[2].endsWith('#quorvel-image-5'), 'a failed image stays a blank pixel');
    assert(images[3].startsWith('data:image/gif;base64,'), 'an SVG answer is not shown');
    assert(images.slice(46).every((src) => !src.includes('#quorvel-image')), 'images past the 48th slot get none');
    const styled = await frame.evaluate(() => document.querySelector('.hero').getAttribute('style'));
    assert(styled.includes(`url("data:image/png;base64,`), `the style attribute's image is put in place, got ${styled}`);
    await page.screenshot({ path: join(screenshotDir, 'window-html-mail.png') });

    // Links: a real click posts the index, the page hands the address to the shell.
    const opened = () => page.evaluate(() => window.__shellCalls.filter((c) => c.object === 'Shell' && c.method === 'OpenURL').map((c) => c.args[0]));
    await frame.locator('#bad').click();
    await frame.locator('#good').click();
    await waitFor(async () => (await opened()).length === 1, 'the link to reach the shell');
    await frame.locator('#mail').click();
    await waitFor(async () => (await opened()).length === 2, 'the mailto link to reach the shell');
    assertEqual(await opened(), ['https://example.org/report?id=7', 'mailto:team@example.org'], 'opened addresses');
    assert(frame.url().startsWith('about:srcdoc'), 'the frame did not navigate');

    // Paging: the end of the list asks for the next page; a failed page offers a retry.
    const rows = page.locator('.list-scroll [role="option"]');
    assertEqual(await rows.count(), 100, 'the first page');
    await page.locator('.list-scroll').evaluate((list) => list.scrollTo(0, list.scrollHeight));
    await page.locator('.list-retry', { hasText: '加载失败，点击重试' }).click();
    await waitFor(async () => (await rows.count()) === 120, 'the second page after the retry');
    assertEqual(await page.locator('.list-sentinel').count(), 0, 'no further pages expected');

    // Window controls and the theme go to the shell.
    await page.locator('.window-controls button[aria-label="最小化"]').click();
    await page.locator('button[aria-label="切换到深色主题"]').click();
    const shell = await page.evaluate(() => window.__shellCalls.filter((c) => c.object === 'Shell' && c.method !== 'OpenURL').map((c) => [c.method, ...c.args]));
    assertEqual(shell, [['SetTheme', 'light'], ['Minimise'], ['SetTheme', 'dark']], 'shell calls');

    // Parsing the hostile markup for sanitising meets the page's own policy,
    // which refuses its base element and handler attributes; nothing else may
    // have been attempted, so no load was ever refused.
    const expectedRefusals = /document's base URI|inline event handler/;
    assertEqual(problems.consoleErrors.filter((text) => !expectedRefusals.test(text)), [], 'unexpected console errors');
    assertClean({ ...problems, consoleErrors: [] });
  } finally {
    await context.close();
    await server.close();
  }
}
