// Remote images load three at a time, only acceptable data URLs are shown,
// and nothing new starts once the reader has left the message.
import { describe, expect, it } from 'vitest';
import { kMaxDataUrlLength } from './addresses';
import { ImageCache, loadRemoteImages } from './imageLoader';

const png = 'data:image/png;base64,iVBORw0KGgo=';

describe('loadRemoteImages', () => {
  it('never runs more than three loads at once and reports each image by slot', async () => {
    let running = 0;
    let peak = 0;
    const shown = new Map<number, string>();
    const sources = Array.from({ length: 10 }, (_, i) => `https://img.example/${i}.png`);
    const failed = await loadRemoteImages(
      sources,
      async (source) => {
        running += 1;
        peak = Math.max(peak, running);
        await new Promise((r) => setTimeout(r, 2));
        running -= 1;
        if (source.endsWith('/3.png')) throw new Error('unreachable');
        if (source.endsWith('/4.png')) return 'data:image/svg+xml;base64,PHN2Zz4=';
        if (source.endsWith('/5.png')) return `data:image/png;base64,${'A'.repeat(kMaxDataUrlLength)}`;
        return png;
      },
      (slot, dataUrl) => shown.set(slot, dataUrl),
      () => false,
    );
    expect(peak).toBe(3);
    expect(failed).toBe(3);
    expect([...shown.keys()].sort((a, b) => a - b)).toEqual([1, 2, 3, 7, 8, 9, 10]);
  });

  it('starts nothing after the message was left and drops answers that arrive late', async () => {
    let left = false;
    let started = 0;
    const shown: number[] = [];
    await loadRemoteImages(
      Array.from({ length: 9 }, (_, i) => `https://img.example/${i}.png`),
      async () => {
        started += 1;
        await new Promise((r) => setTimeout(r, 1));
        left = true;
        return png;
      },
      (slot) => shown.push(slot),
      () => left,
    );
    expect(started).toBe(3);
    expect(shown).toEqual([]);
  });
});

describe('ImageCache', () => {
  it('keeps images per message and forgets the message read longest ago', () => {
    const cache = new ImageCache();
    for (let i = 0; i < 33; i++) cache.put(`acc/m${i}`, 'https://img.example/a.png', png);
    expect(cache.get('acc/m0', 'https://img.example/a.png')).toBeUndefined();
    expect(cache.get('acc/m32', 'https://img.example/a.png')).toBe(png);
    expect(cache.get('acc/m32', 'https://img.example/b.png')).toBeUndefined();
  });
});
