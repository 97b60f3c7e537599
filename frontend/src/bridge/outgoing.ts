// The Outgoing object: drafts, replies and sending. Every answer but
// EditorOpen's carries a draft, also with a failure, so a failed call throws
// a DraftError that keeps the draft the back end returned.
import type { Draft, DraftKey } from '../composer/draft';
import { BridgeError } from './errors';
import { openEnvelope } from './envelope';
import type { Transport } from './transport';

export class DraftError extends BridgeError {
  /** The draft the back end answered with (the stored one on a conflict), or null when it sent an empty one. */
  readonly draft: Draft | null;

  constructor(code: string, message: string, draft: Draft | null) {
    super(code, message);
    this.name = 'DraftError';
    this.draft = draft;
  }
}

export interface SendRequest {
  key: DraftKey;
  revision: number;
}

export interface OutgoingApi {
  Load(key: DraftKey): Promise<Draft>;
  Save(draft: Draft): Promise<Draft>;
  Reply(key: DraftKey): Promise<Draft>;
  Send(request: SendRequest): Promise<Draft>;
  EditorOpen(open: boolean): Promise<void>;
  /**
   * Over HTTP only: hands a Save to a request that outlives the page (on
   * beforeunload). False when it does not fit the browser's keepalive budget.
   */
  SaveOnUnload?(draft: Draft): boolean;
  /** Over HTTP only: EditorOpen(false) in a request that outlives the page (on pagehide). */
  CloseOnUnload?(): void;
}

/** A draft from the envelope's data; an empty record (no id) counts as none. */
function draftOf(data: unknown): Draft | null {
  if (typeof data !== 'object' || data === null) return null;
  const draft = data as Draft;
  return typeof draft.id === 'string' && draft.id !== '' ? draft : null;
}

/** Room kept in the keepalive budget (64 KiB for all of a page's pending ones) for EditorOpen(false). */
const kUnloadSaveBudget = 63 * 1024;

export interface KeepaliveCarrier {
  sendKeepalive(object: string, method: string, args: readonly unknown[], budget: number): boolean;
}

export function bridgedOutgoing(transport: Transport, keepalive?: KeepaliveCarrier): OutgoingApi {
  const call = async (method: string, argument: unknown): Promise<Draft> => {
    const answer = await transport.call('Outgoing', method, [argument]);
    try {
      const envelope = openEnvelope(answer);
      const draft = draftOf(envelope.data);
      if (!draft) throw new DraftError('BAD_RESPONSE', '本地服务返回了无法识别的结果。', null);
      return draft;
    } catch (error) {
      if (error instanceof BridgeError && !(error instanceof DraftError)) {
        const data = typeof answer === 'object' && answer !== null ? (answer as { data?: unknown }).data : null;
        throw new DraftError(error.code, error.message, draftOf(data));
      }
      throw error;
    }
  };
  const api: OutgoingApi = {
    Load: (key) => call('Load', key),
    Save: (draft) => call('Save', draft),
    Reply: (key) => call('Reply', key),
    Send: (request) => call('Send', request),
    async EditorOpen(open) {
      await transport.call('Outgoing', 'EditorOpen', [open]);
    },
  };
  if (keepalive) {
    api.SaveOnUnload = (draft) => keepalive.sendKeepalive('Outgoing', 'Save', [draft], kUnloadSaveBudget);
    api.CloseOnUnload = () => void keepalive.sendKeepalive('Outgoing', 'EditorOpen', [false], 1024);
  }
  return api;
}
