// Decoding of the result envelopes bound methods answer with: {data, error},
// and {error} alone for operations that return nothing.
import { BridgeError } from './errors';

export interface Envelope {
  data: unknown;
  error: { code?: unknown; message?: unknown } | null;
  mode?: unknown;
}

function isEnvelope(value: unknown): value is Envelope {
  return typeof value === 'object' && value !== null && 'data' in value;
}

/** Returns the envelope, throwing its failure record as a BridgeError. */
export function openEnvelope(value: unknown): Envelope {
  const envelope = typeof value === 'string' ? parseJson(value) : value;
  if (!isEnvelope(envelope)) throw new BridgeError('BAD_RESPONSE', '本地服务返回了无法识别的结果。');
  const error = envelope.error;
  if (error !== null && error !== undefined) {
    const code = typeof error.code === 'string' ? error.code : 'UNKNOWN';
    const message = typeof error.message === 'string' ? error.message : '';
    throw new BridgeError(code, message);
  }
  return envelope;
}

/**
 * Opens an operation result, {error} with no data member: returns on success
 * and throws its failure record as a BridgeError.
 */
export function openOperationResult(value: unknown): void {
  const result = typeof value === 'string' ? parseJson(value) : value;
  if (typeof result !== 'object' || result === null || !('error' in result)) {
    throw new BridgeError('BAD_RESPONSE', '本地服务返回了无法识别的结果。');
  }
  openEnvelope({ data: null, error: (result as { error: Envelope['error'] }).error ?? null });
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
