import { describe, expect, it } from 'vitest';
import { blankDraft } from '../composer/draft';
import { previewMailbox } from './preview';
import { previewOutgoing, previewSendProblem } from './previewOutgoing';

describe('the preview send checks', () => {
  const ready = { ...blankDraft('a'), to: 'friend@example.com', subject: '主题', body: '正文' };
  it.each([
    ['a ready message', {}, ''],
    ['no domain dot', { to: 'friend@localhost' }, '请输入一个有效的收件人邮箱地址。'],
    ['two recipients', { to: 'a@example.com, b@example.com' }, '请输入一个有效的收件人邮箱地址。'],
    ['an address of 255 characters', { to: `${'x'.repeat(243)}@example.com` }, '请输入一个有效的收件人邮箱地址。'],
    ['an address of 254 characters', { to: `${'x'.repeat(242)}@example.com` }, ''],
    ['a blank subject', { subject: '\u3000 ' }, '请填写邮件主题和正文。'],
    ['a blank body', { body: '\n' }, '请填写邮件主题和正文。'],
    ['a subject of 201 characters', { subject: '长'.repeat(201) }, '主题或正文超过长度限制。'],
    ['a body of 20,000 characters', { body: '字'.repeat(20000) }, ''],
  ])('%s', (_name, patch, problem) => {
    expect(previewSendProblem({ ...ready, ...patch })).toBe(problem);
  });
});

describe('the preview composer', () => {
  it('keeps drafts under 草稿箱 and moves a sent one to 已发送, once', async () => {
    const mailbox = previewMailbox();
    const outgoing = previewOutgoing(mailbox.rows, mailbox.accounts);
    const draft = { ...blankDraft('demo-gmail-primary'), to: 'friend@example.com', subject: '你好', body: '见面聊' };
    const saved = await outgoing.Save(draft);
    expect(saved.revision).toBe(1);
    const listed = async (folder: 'drafts' | 'sent') =>
      (await mailbox.List({ folder, category: '', filter: 'all', ascending: false, query: '', accountId: '', offset: 0, limit: 100 }))
        .items.filter((m) => m.id === draft.id).map((m) => [m.folder, m.sender, m.subject]);
    expect(await listed('drafts')).toEqual([['drafts', '我', '你好']]);
    await expect(outgoing.Save(draft)).rejects.toMatchObject({ code: 'DRAFT_CONFLICT' });
    const sent = await outgoing.Send({ key: { accountId: draft.accountId, id: draft.id }, revision: 1 });
    expect(sent.state).toBe('sent');
    expect(await listed('drafts')).toEqual([]);
    expect(await listed('sent')).toEqual([['sent', '我', '你好']]);
    expect((await outgoing.Send({ key: { accountId: draft.accountId, id: draft.id }, revision: 1 })).state).toBe('sent');
    await expect(outgoing.Save({ ...draft, accountId: 'demo-outlook-work' })).rejects.toMatchObject({ code: 'SEND_UNSUPPORTED' });
  });
});
