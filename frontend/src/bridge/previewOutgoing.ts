// The browser preview's composer back end: drafts and "sent" mail only join
// the in-memory demo folders. Nothing leaves the page.
import {
  blankDraft, codePoints, type Draft, kMaxBody, kMaxSubject, replySubject, sendingProviders,
} from '../composer/draft';
import { asciiLower, type StoredMessage, trimUnicode } from '../mail/query';
import type { Account, Message } from '../mail/types';
import { DraftError, type OutgoingApi } from './outgoing';

export const kPreviewSent = '演示邮件已加入「已发送」，未实际发送';
export const kPreviewSaved = '草稿已保留在本次预览中';

const kMaxRecipient = 254;
const recipientPattern = /^[^\s@,<>]+@[^\s@,<>]+\.[^\s@,<>.][^\s@,<>]*$/;

const refused = (message: string, draft: Draft | null = null) => new DraftError('INVALID_ARGUMENT', message, draft);

/** The demo's checks before a message counts as sent: one plain address, a subject and a body within bounds. */
export function previewSendProblem(draft: Draft): string {
  const to = draft.to.trim();
  if (to.length > kMaxRecipient || !recipientPattern.test(to)) return '请输入一个有效的收件人邮箱地址。';
  if (trimUnicode(draft.subject) === '' || trimUnicode(draft.body) === '') return '请填写邮件主题和正文。';
  return lengthProblem(draft);
}

function lengthProblem(draft: Draft): string {
  return codePoints(draft.subject) > kMaxSubject || codePoints(draft.body) > kMaxBody ? '主题或正文超过长度限制。' : '';
}

export function previewOutgoing(rows: StoredMessage[], accounts: readonly Account[]): OutgoingApi {
  const drafts = new Map<string, Draft>();
  const keyOf = (accountId: string, id: string) => `${accountId}/${id}`;
  const rowOf = (accountId: string, id: string) =>
    rows.find((r) => r.message.accountId === accountId && r.message.id === id);

  const project = (draft: Draft) => {
    const message: Message = {
      id: draft.id, accountId: draft.accountId, sender: '我', address: draft.to, initials: '我', color: 'sage',
      subject: trimUnicode(draft.subject) === '' ? '（无主题）' : draft.subject, preview: [...draft.body].slice(0, 100).join(''),
      receivedAt: draft.updatedAt, unread: false, starred: false, folder: draft.state === 'sent' ? 'sent' : 'drafts',
      category: '', body: [draft.body], htmlBody: '', inlineImages: null, contentVersion: 1, attachments: [],
      deliveryState: draft.state,
    };
    const searchText = asciiLower(`${draft.to} ${draft.subject} ${draft.body}`);
    const row = rowOf(draft.accountId, draft.id);
    if (row) Object.assign(row, { message: { ...message, starred: row.message.starred }, searchText });
    else rows.push({ message, searchText });
  };

  const stored = (accountId: string, id: string): Draft => {
    const kept = drafts.get(keyOf(accountId, id));
    if (kept) return structuredClone(kept);
    // A seeded draft of the demo data becomes a draft at its first opening.
    const row = rowOf(accountId, id);
    if (!row || row.message.folder !== 'drafts') throw new DraftError('NOT_FOUND', '找不到此草稿。', null);
    const seeded: Draft = {
      ...blankDraft(accountId), id, to: row.message.address, subject: row.message.subject,
      body: (row.message.body ?? []).join('\n\n'), revision: 1, updatedAt: row.message.receivedAt,
    };
    drafts.set(keyOf(accountId, id), seeded);
    return structuredClone(seeded);
  };

  const canSend = (accountId: string) => {
    const account = accounts.find((a) => a.id === accountId);
    return account !== undefined && sendingProviders.has(account.provider);
  };

  return {
    async Load(key) {
      return stored(key.accountId, key.id);
    },
    async Save(draft) {
      if (!canSend(draft.accountId)) throw new DraftError('SEND_UNSUPPORTED', '此邮箱暂未接入发送，请选择已支持发信的邮箱。', null);
      const problem = lengthProblem(draft);
      if (problem) throw refused(problem);
      const previous = drafts.get(keyOf(draft.accountId, draft.id));
      const revision = previous?.revision ?? 0;
      if (draft.revision !== revision || (previous && previous.state === 'sent')) {
        throw new DraftError('DRAFT_CONFLICT', '草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。', previous ?? null);
      }
      const saved = { ...draft, revision: revision + 1, state: 'draft', messageId: '', updatedAt: new Date().toISOString() };
      drafts.set(keyOf(draft.accountId, draft.id), saved);
      project(saved);
      return structuredClone(saved);
    },
    async Reply(key) {
      const row = rowOf(key.accountId, key.id);
      if (!row) throw new DraftError('NOT_FOUND', '找不到此账户中的邮件。', null);
      return {
        ...blankDraft(key.accountId), to: row.message.replyHeaders?.replyTo || row.message.address,
        subject: replySubject(row.message.subject), replyId: key.id,
      };
    },
    async Send(request) {
      const current = stored(request.key.accountId, request.key.id);
      if (current.state === 'sent') return current;
      if (current.revision !== request.revision) {
        throw new DraftError('DRAFT_CONFLICT', '草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。', current);
      }
      const problem = previewSendProblem(current);
      if (problem) throw refused(problem, current);
      const sent = { ...current, state: 'sent', updatedAt: new Date().toISOString() };
      drafts.set(keyOf(sent.accountId, sent.id), sent);
      project(sent);
      return structuredClone(sent);
    },
    async EditorOpen() {
      // No window to keep open: the preview has no close hook.
    },
  };
}
