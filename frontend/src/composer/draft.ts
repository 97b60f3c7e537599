// The draft as the Outgoing object stores it, the composer's limits, and the
// rules for starting a new message, a reply and a forward.
import type { Message } from '../mail/types';
import { randomUUID } from '../uuid';

export interface Draft {
  attachmentIds: string[] | null;
  id: string;
  accountId: string;
  revision: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  replyId: string;
  state: string;
  updatedAt: string;
  messageId: string;
}

export interface DraftKey {
  accountId: string;
  id: string;
}

export const kMaxAddressText = 4096;
export const kMaxSubject = 200;
export const kMaxBody = 20000;
export const kMaxAttachments = 10;
export const kMaxAttachmentBytes = 20 * 1024 * 1024;

/** Providers whose accounts can send. */
export const sendingProviders: ReadonlySet<string> = new Set([
  'custom', 'quorvel', 'qq', 'linuxdo', 'gmail', 'netease', 'icloud', 'naver', 'yandex', 'microsoft', 'kakao',
]);

export const kCannotSend = '此邮箱暂未接入发送，请选择已支持发信的邮箱。';
export const kLockedNotice = '发送结果待核对，此记录已锁定。请先在邮箱网页或向收件人确认，避免重复发送。';
export const kSentNotice = '邮件服务器已接收。';

/** Only these states may be saved over or sent. */
export function editableState(state: string): boolean {
  return state === 'draft' || state === 'failed' || state === '';
}

/** Characters are code points: a surrogate pair counts once. */
export function codePoints(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    count += 1;
  }
  return count;
}

export function clip(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let out = '';
  let count = 0;
  for (const c of text) {
    if (count === limit) break;
    out += c;
    count += 1;
  }
  return out;
}

export function blankDraft(accountId: string): Draft {
  return {
    attachmentIds: null, id: `draft-${randomUUID()}`, accountId, revision: 0, to: '', cc: '', bcc: '',
    subject: '', body: '', replyId: '', state: 'draft', updatedAt: '', messageId: '',
  };
}

export function replySubject(subject: string): string {
  return clip(subject.toLowerCase().startsWith('re:') ? subject : `Re: ${subject}`, kMaxSubject);
}

export function forwardDraft(accountId: string, original: Message): Draft {
  const paragraphs = (original.body ?? []).join('\n\n');
  const from = original.address ? `${original.sender} <${original.address}>` : original.sender;
  return {
    ...blankDraft(accountId),
    subject: clip(`Fwd: ${original.subject}`, kMaxSubject),
    body: clip(`\n\n—— 转发邮件 ——\n${from}\n\n${paragraphs}`, kMaxBody),
  };
}

const contentKeys = ['id', 'accountId', 'to', 'cc', 'bcc', 'subject', 'body', 'replyId'] as const;

/** Whether two copies hold the same writing: what decides that a save can be skipped. */
export function sameContent(a: Draft, b: Draft): boolean {
  if (contentKeys.some((k) => a[k] !== b[k])) return false;
  const x = a.attachmentIds ?? [];
  const y = b.attachmentIds ?? [];
  return x.length === y.length && x.every((id, i) => id === y[i]);
}

/** A message that never had anything written into it is not worth a draft. */
export function untouched(draft: Draft): boolean {
  return draft.revision === 0 && draft.replyId === '' && draft.to === '' && draft.cc === '' && draft.bcc === ''
    && draft.subject === '' && draft.body === '' && (draft.attachmentIds ?? []).length === 0;
}

/** What a save sends: the content with the last known revision and no store-set fields. */
export function forSaving(draft: Draft, revision: number): Draft {
  return { ...draft, revision, state: '', updatedAt: '', messageId: '' };
}

/** Sizes as the composer shows them: megabytes from 1,048,576 bytes on, else kilobytes. */
export function sizeText(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

export function draftKey(draft: Pick<Draft, 'accountId' | 'id'>): DraftKey {
  return { accountId: draft.accountId, id: draft.id };
}
