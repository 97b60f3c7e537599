// The Assistant object as the page uses it: the configuration (to know
// whether analysing is offered, and to change it in the settings), the
// cached analysis of a message, a streamed analysis, model listing and
// connection tests, and the cancellation of any of these operations.
import type { MessageKey } from '../mail/types';
import { openEnvelope, openOperationResult } from './envelope';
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

/** The configuration to save; an empty key keeps the stored one. */
export interface AssistantSaveRequest {
  config: Omit<AssistantConfig, 'hasKey'> & { hasKey?: boolean };
  apiKey: string;
}

/** The endpoint to list models of or to test; an empty key uses the stored one. */
export interface AssistantConnectionRequest {
  operationId: string;
  provider: string;
  customName: string;
  baseUrl: string;
  model: string;
  apiKey: string;
}

/** What the AI settings call. */
export interface AssistantSettingsApi {
  Settings(): Promise<AssistantConfig>;
  Save(request: AssistantSaveRequest): Promise<AssistantConfig>;
  ClearKey(): Promise<void>;
  Models(request: AssistantConnectionRequest): Promise<string[]>;
  TestConnection(request: AssistantConnectionRequest): Promise<void>;
  Cancel(operationId: string): Promise<void>;
}

export interface AssistantApi extends AssistantSettingsApi {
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
  const operation = async (method: string, args: unknown[]) =>
    openOperationResult(await transport.call('Assistant', method, args));
  return {
    Save: async (request) => (await call('Save', [request])) as AssistantConfig,
    ClearKey: () => operation('ClearKey', []),
    Models: async (request) => {
      const models = await call('Models', [request]);
      return Array.isArray(models) ? models.filter((m): m is string => typeof m === 'string') : [];
    },
    TestConnection: (request) => operation('TestConnection', [request]),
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
