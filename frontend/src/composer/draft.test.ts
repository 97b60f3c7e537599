import { describe, expect, it } from 'vitest';
import type { Message } from '../mail/types';
import { fileKind } from '../attachments/kind';
import { blankDraft, clip, codePoints, forwardDraft, replySubject, sameContent, sizeText } from './draft';

describe('reply subjects', () => {
  it.each([
    ['季度报告', 'Re: 季度报告'],
    ['RE: 已收到', 'RE: 已收到'],
    ['re:lower', 're:lower'],
    ['Reply needed', 'Re: Reply needed'],
    ['a'.repeat(250), `Re: ${'a'.repeat(196)}`],
    ['re: ' + '长'.repeat(250), 're: ' + '长'.repeat(196)],
  ])('%s', (subject, expected) => {
    expect(replySubject(subject)).toBe(expected);
    expect(codePoints(replySubject(subject))).toBeLessThanOrEqual(200);
  });
});

describe('forwarding', () => {
  const original = {
    sender: '张三', address: 'zhang@example.cn', subject: 'x'.repeat(199), body: ['第一段', '第二段'],
  } as Message;

  it('quotes the sender and the paragraphs under the marker, cut to the limits', () => {
    const draft = forwardDraft('acc', original);
    expect(draft.subject).toBe(`Fwd: ${'x'.repeat(195)}`);
    expect(draft.body).toBe('\n\n—— 转发邮件 ——\n张三 <zhang@example.cn>\n\n第一段\n\n第二段');
    expect(draft.revision).toBe(0);
    expect(draft.id).toMatch(/^draft-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const long = forwardDraft('acc', { ...original, body: ['字'.repeat(30000)] });
    expect(codePoints(long.body)).toBe(20000);
  });
});

describe('code points', () => {
  it('counts and cuts astral characters whole', () => {
    const text = '𠀀'.repeat(3) + 'ab';
    expect(codePoints(text)).toBe(5);
    expect(clip(text, 2)).toBe('𠀀𠀀');
    expect(clip('abc', 5)).toBe('abc');
  });
});

describe('unchanged drafts', () => {
  const base = { ...blankDraft('acc'), to: 'a@example.org', attachmentIds: ['f1'] };
  it.each([
    ['revision and store fields differ', { revision: 3, state: 'draft', updatedAt: 'x', messageId: '<m@x>' }, true],
    ['an absent list equals an empty one', { attachmentIds: [] as string[] }, false],
    ['the body changed', { body: 'hello' }, false],
    ['an attachment was added', { attachmentIds: ['f1', 'f2'] }, false],
  ])('%s', (_name, patch, same) => {
    expect(sameContent(base, { ...base, ...patch })).toBe(same);
  });
  it('treats null and [] alike', () => {
    expect(sameContent({ ...base, attachmentIds: null }, { ...base, attachmentIds: [] })).toBe(true);
  });
});

describe('sizes and kinds', () => {
  it.each([
    [0, '0.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [20 * 1048576, '20.0 MB'],
  ])('%d bytes', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    ['报告.pdf', 'PDF'], ['photo.final.PNG', 'PNG'], ['表格.xlsx', 'XLSX'], ['README', 'FILE'], ['.profile', 'FILE'],
    ['name.', 'FILE'], ['x.tar.gz', 'GZ'], ['odd.verylongext', 'FILE'], ['dir/file.jpg', 'JPG'],
  ])('%s', (name, kind) => expect(fileKind(name)).toBe(kind));
});
