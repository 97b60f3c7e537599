import { describe, expect, it } from 'vitest';
import { baseUrlAllowed, checkForm, connectionRequest, kBaseUrlAdvice, kDefaultAssistant, kKeyAdvice, kModelAdvice, kNameAdvice, saveRequest } from './assistantForm';

const form = (config: Partial<typeof kDefaultAssistant>, apiKey = '') => ({ config: { ...kDefaultAssistant, ...config }, apiKey });

describe('AI base address', () => {
  it.each([
    ['https anywhere', 'https://llm.example.com/v1', true],
    ['http on loopback', 'http://127.0.0.1:11434/v1', true],
    ['http on localhost', 'http://localhost:8080', true],
    ['http on IPv6 loopback', 'http://[::1]:8080/v1', true],
    ['http elsewhere', 'http://llm.example.com/v1', false],
    ['a key in the user part', 'https://sk-123@llm.example.com/v1', false],
    ['a key in the query', 'https://llm.example.com/v1?key=sk-123', false],
    ['a fragment', 'https://llm.example.com/v1#x', false],
    ['another scheme', 'ftp://llm.example.com', false],
    ['no address', 'llm.example.com', false],
  ])('%s', (_name, address, allowed) => {
    expect(baseUrlAllowed(address)).toBe(allowed);
  });
});

describe('AI form checks', () => {
  it.each([
    ['a custom service without a name', form({ provider: 'custom', baseUrl: 'https://x.example.com' }), false, kNameAdvice],
    ['a custom service over plain http', form({ provider: 'custom', customName: '本地', baseUrl: 'http://x.example.com' }), false, kBaseUrlAdvice],
    ['a model of 121 characters', form({ model: 'm'.repeat(121) }), false, kModelAdvice],
    ['no model for a test', form({ model: ' ' }), true, kModelAdvice],
    ['a key with a space inside', form({ model: 'm' }, 'sk-12 34'), false, kKeyAdvice],
    ['a key of 513 characters', form({ model: 'm' }, 'k'.repeat(513)), false, kKeyAdvice],
    ['a built-in provider with a model and key', form({ model: 'deepseek-chat' }, '  sk-abcdefgh  '), true, ''],
    ['a local service', form({ provider: 'custom', customName: '本地', baseUrl: 'http://127.0.0.1:8080/v1', model: 'm' }), true, ''],
  ])('%s', (_name, value, needModel, advice) => {
    expect(checkForm(value, needModel)).toBe(advice);
  });

  it('sends a built-in provider without the custom fields, with the key and model trimmed', () => {
    const filled = form({ provider: 'openai', customName: '旧名字', baseUrl: 'https://old.example.com', model: ' gpt-x ' }, ' sk-abcdefgh ');
    expect(connectionRequest(filled, 'op')).toEqual({ operationId: 'op', provider: 'openai', customName: '', baseUrl: '', model: 'gpt-x', apiKey: 'sk-abcdefgh' });
    const saved = saveRequest(filled);
    expect(saved.apiKey).toBe('sk-abcdefgh');
    expect(saved.config).toMatchObject({ provider: 'openai', customName: '', baseUrl: '', model: 'gpt-x', style: 'balanced' });
    expect(saved.config).not.toHaveProperty('hasKey');
  });
});
