// @vitest-environment jsdom
// Hostile mail against the sanitiser: nothing active or external may survive,
// and every image address ends as a kept data URL, a slot marker or the pixel.
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { kMarkerPrefix, kMaxDataUrlLength, kPixel, keptDataUrl, linkTarget, remoteImageSource } from './addresses';
import { frameDocument, kFrameCsp, kFrameScriptHash } from './frameDocument';
import { kLinkPrefix, sanitizeMail } from './sanitize';
import script from './frame-script.js?raw';
import servedPolicy from '../../csp.txt?raw';

const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

function clean(html: string, inline: { cid: string; dataUrl: string }[] | null = null) {
  const result = sanitizeMail(html, inline);
  return { ...result, html: result.root.outerHTML, doc: result.root };
}

const marker = (slot: number) => `${kPixel}${kMarkerPrefix}${slot}`;

describe('removed elements', () => {
  it.each([
    ['script', '<p>x</p><script>alert(1)</script>', 'script'],
    ['script with odd casing', '<ScRiPt>alert(1)</sCrIpT>', 'script'],
    ['iframe', '<iframe src="https://evil.example/"></iframe>', 'iframe'],
    ['object and embed', '<object data="x.swf"></object><embed src="x.swf">', 'object, embed'],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example/">', 'meta'],
    ['base', '<base href="https://evil.example/">', 'base'],
    ['link stylesheet', '<link rel="stylesheet" href="https://evil.example/a.css">', 'link'],
    ['svg', '<svg onload="alert(1)"><image href="https://evil.example/a.png"/><script>alert(1)</script></svg>', 'svg, image'],
    ['mathml', '<math><mi xlink:href="javascript:alert(1)">x</mi></math>', 'math, mi'],
    ['video, audio and source', '<video poster="https://e.example/p.png"><source src="https://e.example/v.mp4"></video><audio src="a.mp3"></audio>', 'video, audio, source'],
    ['noscript and template', '<noscript><img src=x></noscript><template><img src=x onerror=alert(1)></template>', 'noscript, template'],
    ['frameset pieces', '<xmp><img src=x></xmp><noembed>y</noembed><noframes>z</noframes>', 'xmp, noembed, noframes'],
  ])('%s', (_name, html, selector) => {
    const { doc } = clean(html);
    expect(doc.querySelectorAll(selector)).toHaveLength(0);
  });

  it('removes forms and every form control but keeps their text', () => {
    const { doc } = clean(
      '<form action="https://evil.example/steal" method="post"><label>密码</label><input name="p" type="password">' +
        '<select><option>a</option></select><textarea>t</textarea><button formaction="https://evil.example/">发送</button></form>',
    );
    expect(doc.querySelectorAll('form, input, select, option, textarea, button')).toHaveLength(0);
    expect(doc.textContent).toContain('密码');
    expect(doc.textContent).toContain('发送');
  });

  it('keeps style elements', () => {
    const { doc } = clean('<style>p { color: red }</style><p>x</p>');
    expect(doc.querySelector('style')?.textContent).toContain('color: red');
  });
});

describe('removed attributes', () => {
  it('drops event handlers, data attributes and the listed attributes', () => {
    const { doc } = clean(
      '<div onclick="alert(1)" onmouseover="x()" data-track="1" contenteditable="true" autofocus ' +
        'nonce="n" integrity="sha256-x">a</div>' +
        '<img src="https://img.example/a.png" srcset="https://img.example/b.png 2x" sizes="10px" onerror="alert(1)">' +
        '<a href="https://example.org/" ping="https://track.example/" target="_blank" download="x">l</a>',
    );
    const all = [...doc.querySelectorAll('*')].flatMap((e) => e.getAttributeNames());
    for (const name of ['onclick', 'onmouseover', 'onerror', 'data-track', 'contenteditable', 'autofocus', 'nonce',
      'integrity', 'srcset', 'sizes', 'ping', 'target', 'download']) {
      expect(all).not.toContain(name);
    }
  });
});

describe('links', () => {
  it('remembers allowed targets by index and points every link nowhere', () => {
    const { doc, links } = clean(
      '<a href="https://example.org/a?b=1">a</a><a href=" mailto:someone@example.org ">m</a>' +
        '<a href="//example.net/x">s</a><area href="http://example.com/map">',
    );
    expect(links).toEqual(['https://example.org/a?b=1', 'mailto:someone@example.org', 'https://example.net/x', 'http://example.com/map']);
    expect([...doc.querySelectorAll('[href]')].map((a) => a.getAttribute('href'))).toEqual([0, 1, 2, 3].map((i) => `${kLinkPrefix}${i}`));
  });

  it.each([
    ['javascript', 'javascript:alert(1)'],
    ['javascript with entities and case', 'JaVa&#x09;ScRiPt:alert(1)'],
    ['vbscript', 'vbscript:msgbox(1)'],
    ['data', 'data:text/html,<script>alert(1)</script>'],
    ['user info', 'https://user:pass@example.org/'],
    ['file', 'file:///etc/passwd'],
    ['relative', '/relative/path'],
    ['a forged link marker', `${kLinkPrefix}0`],
  ])('refuses a %s target', (_name, href) => {
    const { doc, links } = clean(`<a href="${href}">x</a>`);
    expect(links).toEqual([]);
    expect(doc.querySelector('a')?.hasAttribute('href')).toBe(false);
  });
});

describe('image sources', () => {
  it('resolves cid references to inline images, ignoring angle brackets and percent-encoding', () => {
    const { doc, sources } = clean(
      '<img src="cid:logo@mail"><img src="CID:%3Cchart%40mail%3E"><img src="cid:missing@mail">',
      [{ cid: '<logo@mail>', dataUrl: png }, { cid: 'chart@mail', dataUrl: png }],
    );
    expect([...doc.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([png, png, kPixel]);
    expect(sources).toEqual([]);
  });

  it.each([
    ['an SVG data URL', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4='],
    ['an HTML data URL', 'data:text/html;base64,PHNjcmlwdD4='],
    ['a data URL that is not base64', 'data:image/png,rawbytes'],
  ])('refuses %s', (_name, src) => {
    const { doc } = clean(`<img src="${src}">`);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(kPixel);
  });

  it('keeps an image data URL without its fragment, so mail cannot forge a slot marker', () => {
    const { doc } = clean(`<img src="${png}#quorvel-image-1">`);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(png);
  });

  it('refuses a data URL longer than 9 MiB', () => {
    const head = 'data:image/png;base64,';
    const over = head + 'A'.repeat(kMaxDataUrlLength - head.length + 1);
    const { doc } = clean(`<img src="${over}">`);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(kPixel);
    const limit = head + 'A'.repeat(kMaxDataUrlLength - head.length);
    expect(keptDataUrl(limit)).toBe(limit);
    expect(keptDataUrl(over)).toBe('');
  });

  it('gives 48 remote images a slot and the other two the pixel', () => {
    const html = Array.from({ length: 50 }, (_, i) => `<img src="https://img.example/${i}.png">`).join('');
    const { doc, sources } = clean(html);
    const srcs = [...doc.querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(sources).toHaveLength(48);
    expect(sources[47]).toBe('https://img.example/47.png');
    expect(srcs.slice(0, 48)).toEqual(Array.from({ length: 48 }, (_, i) => marker(i + 1)));
    expect(srcs.slice(48)).toEqual([kPixel, kPixel]);
  });

  it('gives one slot per distinct source, in document order, with https before a leading //', () => {
    const { doc, sources } = clean(
      '<style>body { background: url(https://img.example/bg.png) }</style>' +
        '<img src=" //img.example/a.png "><img src="https://img.example/a.png"><table background="https://img.example/bg.png"></table>',
    );
    expect(sources).toEqual(['https://img.example/bg.png', 'https://img.example/a.png']);
    expect(doc.querySelector('style')?.textContent).toContain(`url("${marker(1)}")`);
    expect([...doc.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([marker(2), marker(2)]);
    expect(doc.querySelector('table')?.getAttribute('background')).toBe(marker(1));
  });

  it.each([
    ['user info', 'https://u:p@img.example/a.png'],
    ['localhost', 'http://localhost/a.png'],
    ['a .local host', 'http://printer.local/a.png'],
    ['another port', 'https://img.example:8443/a.png'],
    ['ftp', 'ftp://img.example/a.png'],
    ['a control character', 'https://img.example/a\u0007.png'],
    ['an address over 4,096 characters', `https://img.example/${'a'.repeat(4096)}`],
    ['a relative path', 'images/a.png'],
  ])('takes no slot for %s', (_name, src) => {
    expect(remoteImageSource(src)).toBe(false);
    const { doc, sources } = clean(`<img src="${src}">`);
    expect(sources).toEqual([]);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(kPixel);
  });

  it('accepts the default ports spelled out', () => {
    expect(remoteImageSource('https://img.example:443/a.png')).toBe(true);
    expect(remoteImageSource('http://img.example:80/a.png')).toBe(true);
    expect(linkTarget('https://img.example:8443/a')).toBe('https://img.example:8443/a');
  });
});

describe('placeholder sizes', () => {
  it.each([
    ['a banner waiting for its remote image', '<img src="https://cdn.example/b.png" width="600" height="120">', 'aspect-ratio:600/120;'],
    ['sizes in px, beside the mail\'s own style', '<img src="https://cdn.example/b.png" width="300px" height="50px" style="border:0">', 'aspect-ratio:300/50;border:0'],
    ['a refused source', '<img src="http://localhost/x.png" width="40" height="20">', 'aspect-ratio:40/20;'],
    ['only a width', '<img src="https://cdn.example/b.png" width="600">', null],
    ['a percentage', '<img src="https://cdn.example/b.png" width="100%" height="120">', null],
    ['a kept data URL has its own shape', `<img src="${png}" width="600" height="120">`, null],
  ])('%s', (_name, html, style) => {
    const img = clean(html).doc.querySelector('img');
    expect(img?.getAttribute('style') ?? null).toBe(style);
    if (style) expect(img?.getAttribute('width')).toMatch(/^\d+(px)?$/);
  });
});

describe('style attributes and style sheets', () => {
  it('rewrites url() in style attributes and drops animation, transition, behavior and binding', () => {
    const { doc, sources } = clean(
      '<div style="color: red; background-image: url(\'https://img.example/s.png\'); animation: spin 1s; ' +
        '-webkit-transition: all 1s; behavior: url(x.htc); -moz-binding: url(x.xml#b); font-weight: bold">x</div>',
    );
    const style = doc.querySelector('div')?.getAttribute('style') ?? '';
    expect(sources).toEqual(['https://img.example/s.png']);
    expect(style).toContain(`url("${marker(1)}")`);
    expect(style).toContain('color: red');
    expect(style).toContain('font-weight: bold');
    expect(style).not.toMatch(/animation|transition|behavior|binding|x\.htc|x\.xml/);
  });

  it('sees through CSS escapes and image-set strings', () => {
    const { doc } = clean(
      '<div style="background: \\75 rl(https://img.example/e.png)">a</div>' +
        '<div style="background-image: image-set(&quot;https://img.example/i.png&quot; 1x, url(data:image/svg+xml;base64,AAAA) 2x)">b</div>' +
        '<div style="\\61nimation: spin 1s; color: blue">c</div>',
    );
    const styles = [...doc.querySelectorAll('div')].map((d) => d.getAttribute('style') ?? '');
    expect(styles[0]).toBe(`background: url("${marker(1)}")`);
    expect(styles[1]).toContain(`image-set("${marker(2)}" 1x, url("${kPixel}") 2x)`);
    expect(styles[2]).not.toContain('spin');
    expect(styles[2]).toContain('color: blue');
  });

  it('keeps var() from carrying an address into image-set()', () => {
    const { doc } = clean('<div style="--u: &quot;https://img.example/v.png&quot;; background-image: image-set(var(--u) 1x)">a</div>');
    expect(doc.querySelector('div')?.getAttribute('style')).not.toContain('var(');
  });

  it('removes @import from style sheets and rewrites their url() tokens', () => {
    const { doc } = clean(
      '<style>@import url(https://css.example/a.css); @import "https://css.example/b.css";' +
        ' u@import "x";rl(https://img.example/joined.png) {} .a { background: URL( https://img.example/b.png ) }' +
        ' @font-face { src: url(https://font.example/f.woff) }</style>',
    );
    const sheet = doc.querySelector('style')?.textContent ?? '';
    expect(sheet).not.toContain('@import');
    expect(sheet).not.toContain('css.example');
    expect(sheet).not.toContain('font.example');
    expect(sheet).not.toMatch(/url\(https?:/i);
    expect(sheet).toContain(`url("${marker(1)}")`);
    expect(sheet).toContain('u rl(');
  });

  it('rewrites data URLs of other types in style sheets to the pixel', () => {
    const { doc } = clean('<style>.a { background: url("data:image/svg+xml,<svg onload=alert(1)>") }</style>');
    expect(doc.querySelector('style')?.textContent).toContain(`url("${kPixel}")`);
  });
});

describe('frame document', () => {
  it('puts its policy, token, script and base style ahead of the mail', () => {
    const mail = sanitizeMail('<html><head><style>p{}</style></head><body><p>x</p></body></html>', null);
    const text = frameDocument(mail, 'abc123');
    const parsed = new DOMParser().parseFromString(text, 'text/html');
    const head = [...parsed.head.children];
    expect(head[0].getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(head[0].getAttribute('content')).toBe(kFrameCsp);
    expect(head[1].getAttribute('content')).toBe('abc123');
    expect(head[2].nodeName).toBe('SCRIPT');
    expect(parsed.querySelectorAll('script')).toHaveLength(1);
    expect(kFrameCsp).toContain("default-src 'none'");
    expect(kFrameCsp).toContain("img-src data:");
    expect(kFrameCsp).not.toMatch(/style-src[^;]*(nonce|sha256)/);
  });

  it('allows its script by the hash of exactly the text it embeds', () => {
    const hash = `sha256-${createHash('sha256').update(script).digest('base64')}`;
    expect(kFrameScriptHash).toBe(hash);
    const parsed = new DOMParser().parseFromString(frameDocument(sanitizeMail('<p>x</p>', null), 't'), 'text/html');
    expect(parsed.querySelector('script')?.textContent).toBe(script);
    expect(servedPolicy).toContain(`'${hash}'`);
  });
});
