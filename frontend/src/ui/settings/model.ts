// What the settings sections decide without the back end: the sync interval
// choices, the storage kinds and their sizes, the automatic cleaning rules,
// and the texts under each account.
import type { SyncSettings } from '../../bridge/synchronization';
import type { CleanCategory, StorageSettings, StorageSnapshot } from '../../bridge/storage';
import type { SyncStatus } from '../../bridge/synchronization';

export const kIntervals: readonly number[] = [1, 5, 10, 15, 30, 60];

/** Shown until Synchronization.Settings answers. */
export const kDefaultSync: SyncSettings = { automatic: false, intervalMinutes: 5, onStartup: false };

export const kRetentionDays: readonly number[] = [7, 30, 90];

export type CacheKind = Exclude<CleanCategory, 'all'>;

export interface KindFigure {
  kind: CacheKind;
  label: string;
  bytes: number;
}

/** The three cleanable kinds with what cleaning each would free. */
export function cacheKinds(s: StorageSnapshot): KindFigure[] {
  return [
    { kind: 'images', label: '图片缓存', bytes: s.usage.cleanableImages },
    { kind: 'attachments', label: '附件缓存', bytes: s.usage.cleanableAttachments },
    { kind: 'temporary', label: '临时缓存', bytes: s.temporaryBytes + s.usage.analysisBytes },
  ];
}

/** "清理全部缓存" is offered when the kinds or the reusable pages hold anything. */
export function canCleanAll(s: StorageSnapshot): boolean {
  return cacheKinds(s).reduce((sum, k) => sum + k.bytes, 0) + s.usage.reusableBytes > 0;
}

/**
 * Ticks or unticks one kind of automatic cleaning; unticking the last ticked
 * kind is refused (null), since a cleaning of nothing cannot be saved.
 */
export function toggleKind(settings: StorageSettings, kind: CacheKind): StorageSettings | null {
  const next = { ...settings, [kind]: !settings[kind] };
  return next.images || next.attachments || next.temporary ? next : null;
}

/** Whether a kind's box is the last one ticked, which cannot be unticked. */
export function lastTicked(settings: StorageSettings, kind: CacheKind): boolean {
  return settings[kind] && [settings.images, settings.attachments, settings.temporary].filter(Boolean).length === 1;
}

/** Sizes in binary units with one decimal from a kibibyte on. */
export function bytesText(bytes: number): string {
  const units = ['KB', 'MB', 'GB', 'TB'];
  if (!(bytes >= 1024)) return `${Math.max(0, Math.round(bytes || 0))} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

/** An RFC 3339 time as the user's local date and time; empty when it is none. */
export function localTime(stamp: string): string {
  if (!stamp) return '';
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime()) || date.getTime() <= 0) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

export const kFirstSyncNote = '首次同步最近 50 封邮件，之后继续同步新邮件。';
export const kSkippedSuffix = ' 封邮件因大小或格式限制，仅保存基本信息。';

/** The number of messages the account's last finished run kept as basic records only. */
export function skippedOf(states: readonly SyncStatus[], accountId: string): number {
  const state = states.find((s) => s.accountId === accountId);
  return state && !state.running ? state.skipped : 0;
}
