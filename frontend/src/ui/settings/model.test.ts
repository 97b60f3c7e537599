import { describe, expect, it } from 'vitest';
import type { StorageSettings, StorageSnapshot } from '../../bridge/storage';
import type { SyncStatus } from '../../bridge/synchronization';
import { bytesText, cacheKinds, canCleanAll, lastTicked, localTime, skippedOf, toggleKind } from './model';

function snapshot(figures: Partial<StorageSnapshot['usage']> & { temporaryBytes?: number }): StorageSnapshot {
  const { temporaryBytes = 0, ...usage } = figures;
  return {
    directory: '/data', pendingDirectory: '', totalBytes: 0, temporaryBytes, diskTotal: 0, diskFree: 0,
    usage: { imagesBytes: 0, attachmentBytes: 0, cleanableImages: 0, cleanableAttachments: 0, analysisBytes: 0, reusableBytes: 0, ...usage },
    settings: { automatic: false, retentionDays: 30, images: true, attachments: true, temporary: true },
    lastCleanedAt: '', notice: '',
  };
}

describe('storage kinds', () => {
  it('take the cleanable figures, temporary counting the analyses too', () => {
    const kinds = cacheKinds(snapshot({ cleanableImages: 10, imagesBytes: 99, cleanableAttachments: 20, temporaryBytes: 3, analysisBytes: 4 }));
    expect(kinds.map((k) => [k.kind, k.bytes])).toEqual([['images', 10], ['attachments', 20], ['temporary', 7]]);
  });

  it.each([
    ['nothing to clean', {}, false],
    ['only reusable pages', { reusableBytes: 4096 }, true],
    ['only analyses', { analysisBytes: 1 }, true],
    ['uncleanable images alone', { imagesBytes: 500 }, false],
  ])('offer cleaning everything: %s', (_name, usage, offered) => {
    expect(canCleanAll(snapshot(usage))).toBe(offered);
  });
});

describe('automatic cleaning kinds', () => {
  const only = (kind: 'images' | 'attachments' | 'temporary'): StorageSettings => ({
    automatic: true, retentionDays: 7, images: kind === 'images', attachments: kind === 'attachments', temporary: kind === 'temporary',
  });

  it('refuse unticking the last ticked kind', () => {
    expect(toggleKind(only('attachments'), 'attachments')).toBeNull();
    expect(lastTicked(only('attachments'), 'attachments')).toBe(true);
    expect(lastTicked(only('attachments'), 'images')).toBe(false);
  });

  it('tick another kind and then untick the first', () => {
    const both = toggleKind(only('images'), 'temporary');
    expect(both).toMatchObject({ images: true, temporary: true, attachments: false });
    expect(toggleKind(both!, 'images')).toMatchObject({ images: false, temporary: true });
  });
});

describe('texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3.25 * 1024 ** 3, '3.3 GB'],
  ])('sizes %d as %s', (bytes, text) => {
    expect(bytesText(bytes)).toBe(text);
  });

  it('shows RFC 3339 times in local time and nothing for none', () => {
    const stamp = new Date(2026, 11, 21, 9, 5).toISOString();
    expect(localTime(stamp)).toBe('2026-12-21 09:05');
    expect(localTime('')).toBe('');
    expect(localTime('not a time')).toBe('');
    expect(localTime('0001-01-01T00:00:00Z')).toBe('');
  });

  it('counts skipped messages of a finished run only', () => {
    const state = (running: boolean): SyncStatus => ({
      runId: 'r', startedAt: '', completedAt: '', queued: false, cancelling: false, accountId: 'a', running, saved: 3, skipped: 2, hasMore: false, error: null,
    });
    expect(skippedOf([state(false)], 'a')).toBe(2);
    expect(skippedOf([state(true)], 'a')).toBe(0);
    expect(skippedOf([state(false)], 'b')).toBe(0);
  });
});
