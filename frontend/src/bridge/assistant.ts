// The Assistant object as the reading pane uses it: the configuration (to
// know whether analysing is offered), the cached analysis of a message, a
// streamed analysis and its cancellation.
import type { MessageKey } from '../mail/types';
import { openEnvelope } from './envelope';
import type { Transport } from './transport';

export interface AssistantFeatures {
  summary: boolean;
  highlights: boolean;
  tasks: boolean;
  reply: boolean;
}

export interface AssistantConfig {
  provider: string;
  customName: string;
  baseUrl: string;
  model: string;
  features: AssistantFeatures;
  style: string;
  hasKey: boolean;
}

export interface Analysis {
  summary: string;
  highlights: string[] | null;
  tasks: string[] | null;
  reply: string;
  model: string;
  generatedAt: string;
  truncated: boolean;
}

export interface AnalyzeRequest {
  operationId: string;
  key: MessageKey;
  language: 'zh-CN' | 'en';
}

export interface AssistantApi {
  Settings(): Promise<AssistantConfig>;
  Cached(request: AnalyzeRequest): Promise<Analysis | null>;
  Analyze(request: AnalyzeRequest): Promise<Analysis>;
  Cancel(operationId: string): Promise<void>;
}

export const kStreamEventPrefix = 'assistant:stream:';

/** Analysing is offered only with a key, a model and at least one part enabled. */
export function analysisOffered(config: AssistantConfig | null): boolean {
  if (!config || !config.hasKey || config.model.trim() === '') return false;
  const f = config.features;
  return f.summary || f.highlights || f.tasks || f.reply;
}

export function bridgedAssistant(transport: Transport): AssistantApi {
  const call = async (method: string, args: unknown[]) => openEnvelope(await transport.call('Assistant', method, args)).data;
  return {
    Settings: async () => (await call('Settings', [])) as AssistantConfig,
    Cached: async (request) => ((await call('Cached', [request])) as Analysis | null) ?? null,
    Analyze: async (request) => (await call('Analyze', [request])) as Analysis,
    async Cancel(operationId) {
      const answer = await transport.call('Assistant', 'Cancel', [operationId]);
      const error = typeof answer === 'object' && answer !== null ? (answer as { error?: unknown }).error : null;
      openEnvelope({ data: null, error: error ?? null });
    },
  };
}
