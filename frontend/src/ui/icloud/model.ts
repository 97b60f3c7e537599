// What the hidden-address dialog decides without the back end: the regions,
// the page's bounds, which failures make the stored session unusable, the
// filter and the page of aliases shown.
import type { ICloudAlias } from '../../bridge/icloudPrivacy';

export const kRegions = [
  { host: 'icloud.com', label: 'iCloud（国际）' },
  { host: 'icloud.com.cn', label: 'iCloud（中国大陆）' },
] as const;

export const kMaxAppleId = 254;
export const kMaxCookieText = 32768;
export const kMaxLabel = 80;
export const kPageSize = 30;
export const kChangedEvent = 'quorvel:icloud-privacy-changed';

export const kListFailed = '读取隐藏地址失败，请重试。';
export const kNoSession = '配置 iCloud 会话后可读取隐藏地址。';
export const kActionFailed = '隐藏地址操作失败。';

/** Failures after which the session cannot be used until a new one is saved. */
const kUnusable = new Set(['ICLOUD_SESSION_REQUIRED', 'ICLOUD_SESSION_EXPIRED', 'ICLOUD_IDENTITY_MISMATCH']);

export function marksSessionUnusable(code: string): boolean {
  return kUnusable.has(code);
}

/** Aliases whose address or label holds the filter text (ignoring case). */
export function filterAliases(aliases: readonly ICloudAlias[], filter: string): ICloudAlias[] {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return [...aliases];
  return aliases.filter((a) => a.email.toLowerCase().includes(needle) || a.label.toLowerCase().includes(needle));
}

/** Characters as the back end counts them (code points). */
export function labelLength(label: string): number {
  return [...label].length;
}
