// The Chinese text is the key; dictionaries are consulted in order and
// placeholders are filled after translation.
import { describe, expect, it } from 'vitest';
import { type Dictionary, fill, lookup, translate, translatePieces } from './translate';

describe('lookup', () => {
  const first: Dictionary = { '归档': 'Archive', '星标': 'Starred (first)' };
  const second: Dictionary = { '星标': 'Starred (second)', '未读': 'Unread' };

  it.each([
    ['Chinese is returned as written', '归档', 'zh-CN', '归档'],
    ['the first dictionary wins', '星标', 'en', 'Starred (first)'],
    ['later dictionaries are consulted', '未读', 'en', 'Unread'],
    ['a text without an entry stays Chinese', '没有这个词条', 'en', '没有这个词条'],
    ['inherited object members are no entries', 'constructor', 'en', 'constructor'],
  ] as const)('%s', (_name, text, language, expected) => {
    expect(lookup(text, language, [first, second])).toBe(expected);
  });
});

describe('placeholders', () => {
  it('replaces known placeholders after translation', () => {
    expect(translate('已处理 {done} 封，失败 {failed} 封，未处理 {remaining} 封', 'en', { done: 3, failed: 1, remaining: 2 }))
      .toBe('3 processed, 1 failed, 2 not processed');
    expect(translate('已处理 {done} 封，失败 {failed} 封，未处理 {remaining} 封', 'zh-CN', { done: 3, failed: 1, remaining: 2 }))
      .toBe('已处理 3 封，失败 1 封，未处理 2 封');
  });

  it.each([
    ['an unknown placeholder stays', '共 {pages} 页', { pages: 2 }, '共 {pages} 页'],
    ['a known placeholder without a value stays', '收件邮箱：{email}', {}, '收件邮箱：{email}'],
    ['every occurrence is filled', '{count}/{count}', { count: 7 }, '7/7'],
    ['values are not filled again', '{host}', { host: '{count}', count: 1 }, '{count}'],
  ])('%s', (_name, text, params, expected) => {
    expect(fill(text, params)).toBe(expected);
  });

  it('fills the English text of a dictionary entry', () => {
    expect(translate('收件邮箱：{email}', 'en', { email: 'a@example.org' })).toBe('Received at a@example.org');
  });
});

describe('counts in English', () => {
  it.each([
    ['one attachment', '{count} 个附件', { count: 1 }, 'en', '1 attachment'],
    ['two attachments', '{count} 个附件', { count: 2 }, 'en', '2 attachments'],
    ['no attachments', '{count} 个附件', { count: 0 }, 'en', '0 attachments'],
    ['one message in the list', '共 {total} 封', { total: 1 }, 'en', '1 message'],
    ['one message processed', '已处理 {count} 封邮件', { count: 1 }, 'en', '1 message processed'],
    ['the count as text is no number', '{count} 个附件', { count: '1' }, 'en', '1 attachments'],
    ['Chinese has no singular', '{count} 个附件', { count: 1 }, 'zh-CN', '1 个附件'],
    ['a text without a singular entry', '{count} 封未读', { count: 1 }, 'en', '1 unread'],
  ] as const)('%s', (_name, text, params, language, expected) => {
    expect(translate(text, language, params)).toBe(expected);
  });

  it.each([
    ['one new message', ['同步完成，已保存 ', 1, ' 封新邮件', '。'], 'en', 'Sync complete: saved 1 new message.'],
    ['several new messages', ['同步完成，已保存 ', 3, ' 封新邮件', '，', 1, ' 封仅保存基本信息', '。'], 'en',
      'Sync complete: saved 3 new messages, 1 with basic information only.'],
    ['one received so far', ['正在同步，已收取 ', 1, ' 封邮件…'], 'en', 'Syncing, 1 message received…'],
    ['one saved with more to come', ['已保存 ', 1, ' 封新邮件，可继续同步剩余邮件。'], 'en', 'Saved 1 new message; sync again for the rest.'],
    ['Chinese pieces as written', ['同步完成，已保存 ', 1, ' 封新邮件', '。'], 'zh-CN', '同步完成，已保存 1 封新邮件。'],
  ] as const)('%s', (_name, pieces, language, expected) => {
    expect(translatePieces(pieces, language)).toBe(expected);
  });
});
