// The Chinese text is the key; dictionaries are consulted in order and
// placeholders are filled after translation.
import { describe, expect, it } from 'vitest';
import { type Dictionary, fill, lookup, translate } from './translate';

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
