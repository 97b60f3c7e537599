// The AI settings form: the providers offered, the page's checks of the base
// address, model and key before any call, and the requests built from it.
import type { AssistantConfig, AssistantConnectionRequest, AssistantSaveRequest } from '../../bridge/assistant';

export const kProviders: ReadonlyArray<{ id: string; name: string; address: string }> = [
  { id: 'deepseek', name: 'DeepSeek', address: 'https://api.deepseek.com' },
  { id: 'openai', name: 'OpenAI', address: 'https://api.openai.com/v1' },
  { id: 'gemini', name: 'Google Gemini', address: 'https://generativelanguage.googleapis.com/v1beta/openai' },
  { id: 'qwen', name: '通义千问', address: 'https://dashscope.aliyuncs.com/compatible-mode/v1' },
  { id: 'zhipu', name: '智谱', address: 'https://open.bigmodel.cn/api/paas/v4' },
  { id: 'custom', name: '自定义服务', address: '' },
];

export const kStyles: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'concise', label: '简洁' },
  { id: 'balanced', label: '适中' },
  { id: 'detailed', label: '详细' },
];

export const kFeatureLabels: ReadonlyArray<{ id: keyof AssistantConfig['features']; label: string }> = [
  { id: 'summary', label: '摘要' },
  { id: 'highlights', label: '关键信息' },
  { id: 'tasks', label: '待办事项' },
  { id: 'reply', label: '建议回复' },
];

export const kDefaultAssistant: AssistantConfig = {
  provider: 'deepseek', customName: '', baseUrl: '', model: '',
  features: { summary: true, highlights: true, tasks: true, reply: true }, style: 'balanced', hasKey: false,
};

export const kBaseUrlAdvice = '请输入 HTTPS 接口地址，本地地址可使用 HTTP；请勿在地址中填写密钥。';
export const kModelAdvice = '请输入不超过 120 字的模型名称。';
export const kKeyAdvice = 'API Key 不能包含空白字符，长度不能超过 512 字。';
export const kNameAdvice = '请填写不超过 40 字的服务名称。';

export interface AssistantForm {
  config: AssistantConfig;
  /** A new key; empty keeps the stored one. */
  apiKey: string;
}

const loopbackHosts = new Set(['localhost', '[::1]']);

function loopback(host: string): boolean {
  return loopbackHosts.has(host) || /^127(\.\d{1,3}){3}$/.test(host);
}

/** An address of a compatible service: https anywhere, http only on this machine, never with credentials. */
export function baseUrlAllowed(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  if (url.username || url.password || url.search || url.hash || url.hostname === '') return false;
  return url.protocol === 'https:' || (url.protocol === 'http:' && loopback(url.hostname));
}

/** The first advice the form earns, or '' when it may be sent. */
export function checkForm(form: AssistantForm, needModel: boolean): string {
  const { config } = form;
  if (config.provider === 'custom') {
    const name = [...config.customName.trim()].length;
    if (name < 1 || name > 40) return kNameAdvice;
    if (!baseUrlAllowed(config.baseUrl)) return kBaseUrlAdvice;
  }
  const model = config.model.trim();
  if ([...model].length > 120 || (needModel && model === '')) return kModelAdvice;
  if (/\s/.test(form.apiKey.trim()) || form.apiKey.trim().length > 512) return kKeyAdvice;
  return '';
}

/** Built-in providers keep no name or address of their own. */
function endpoint(config: AssistantConfig) {
  const custom = config.provider === 'custom';
  return {
    provider: config.provider,
    customName: custom ? config.customName.trim() : '',
    baseUrl: custom ? config.baseUrl.trim() : '',
  };
}

export function saveRequest(form: AssistantForm): AssistantSaveRequest {
  const { hasKey: _stored, ...config } = form.config;
  return { config: { ...config, ...endpoint(form.config), model: form.config.model.trim() }, apiKey: form.apiKey.trim() };
}

export function connectionRequest(form: AssistantForm, operationId: string): AssistantConnectionRequest {
  return { operationId, ...endpoint(form.config), model: form.config.model.trim(), apiKey: form.apiKey.trim() };
}
