// @vitest-environment jsdom
// The reading frame's own script, run in a document built like the real one:
// it accepts images only from its parent with its token, only as image data
// URLs, puts each in place of exactly its own marker, and reports links by index.
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { kMarkerPrefix, kPixel } from './addresses';
import { frameDocument } from './frameDocument';
import { sanitizeMail } from './sanitize';

const png = 'data:image/png;base64,iVBORw0KGgo=';
const gif = 'data:image/gif;base64,R0lGODdh';

function frameWith(html: string) {
  const mail = sanitizeMail(html, null);
  const dom = new JSDOM(frameDocument(mail, 'tok'), { runScripts: 'dangerously', pretendToBeVisual: true });
  const posted: Record<string, unknown>[] = [];
  // The frame posts to its parent; a top-level jsdom window is its own parent.
  dom.window.addEventListener('message', (e) => posted.push(e.data));
  const send = (data: unknown, source: unknown = dom.window) =>
    dom.window.dispatchEvent(new dom.window.MessageEvent('message', { data, source: source as Window }));
  return { dom, mail, posted, send, doc: dom.window.document };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

describe('reading frame script', () => {
  it('puts loaded images in place of their own markers only', async () => {
    const html = Array.from({ length: 10 }, (_, i) => `<img src="https://img.example/${i + 1}.png">`).join('') +
      '<div style="background: url(https://img.example/1.png)"></div><style>p { background: url(https://img.example/10.png) }</style>';
    const { send, doc } = frameWith(html);
    send({ type: 'images', token: 'tok', images: { 1: png } });
    const srcs = [...doc.querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(srcs[0]).toBe(png);
    expect(srcs[9]).toBe(`${kPixel}${kMarkerPrefix}10`);
    expect(doc.querySelector('div')?.getAttribute('style')).toContain(`url("${png}")`);
    expect([...doc.querySelectorAll('style')].pop()?.textContent).toContain(`${kMarkerPrefix}10")`);
    send({ type: 'images', token: 'tok', images: { 10: gif } });
    expect(doc.querySelectorAll('img')[9].getAttribute('src')).toBe(gif);
    expect([...doc.querySelectorAll('style')].some((s) => s.textContent?.includes(`url("${gif}")`))).toBe(true);
  });

  it.each([
    ['a wrong token', { type: 'images', token: 'other', images: { 1: png } }, undefined],
    ['an SVG image', { type: 'images', token: 'tok', images: { 1: 'data:image/svg+xml;base64,PHN2Zz4=' } }, undefined],
    ['a remote address', { type: 'images', token: 'tok', images: { 1: 'https://img.example/x.png' } }, undefined],
    ['another sender', { type: 'images', token: 'tok', images: { 1: png } }, 'stranger'],
  ])('ignores %s', (_name, data, source) => {
    const { send, doc, dom } = frameWith('<img src="https://img.example/1.png">');
    send(data, source === 'stranger' ? new JSDOM('').window : dom.window);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(`${kPixel}${kMarkerPrefix}1`);
  });

  it('announces itself, and reports only trusted clicks on links, by index', async () => {
    const { dom, posted, doc } = frameWith('<a href="https://example.org/a">a</a><a href="javascript:alert(1)">b</a>');
    doc.dispatchEvent(new dom.window.Event('DOMContentLoaded'));
    await settle();
    expect(posted).toContainEqual(expect.objectContaining({ type: 'ready', token: 'tok' }));
    const [good, bad] = [...doc.querySelectorAll('a')];
    const synthetic = new dom.window.MouseEvent('click', { bubbles: true, cancelable: true });
    good.dispatchEvent(synthetic);
    bad.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true, cancelable: true }));
    await settle();
    expect(synthetic.defaultPrevented).toBe(true);
    // Script-made clicks are not the user's: nothing may be opened for them.
    expect(posted.filter((m) => m.type === 'link')).toEqual([]);
  });
});
