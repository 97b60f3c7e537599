// Thin wrappers over the bound objects the page calls: each returns the
// envelope's data or throws its failure as a BridgeError.
import type {
  AccountsResult, Counts, ImageRequest, ListRequest, Message, MessageKey, Page, UpdateRequest,
} from '../mail/types';
import { openEnvelope } from './envelope';
import type { Transport } from './transport';

export interface MailboxApi {
  Accounts(): Promise<AccountsResult>;
  List(request: ListRequest): Promise<Page>;
  Counts(request: ListRequest): Promise<Counts>;
  Get(key: MessageKey): Promise<Message>;
  Update(request: UpdateRequest): Promise<Message>;
  LoadImage(request: ImageRequest): Promise<string>;
}

export function bridgedMailbox(transport: Transport): MailboxApi {
  const call = async (method: string, args: unknown[]) =>
    openEnvelope(await transport.call('Mailbox', method, args));
  return {
    async Accounts() {
      const envelope = await call('Accounts', []);
      return {
        accounts: (envelope.data as AccountsResult['accounts'] | null) ?? [],
        mode: typeof envelope.mode === 'string' ? envelope.mode : '',
      };
    },
    async List(request) {
      const page = (await call('List', [request])).data as Page;
      return { ...page, items: page.items ?? [] };
    },
    async Counts(request) {
      return (await call('Counts', [request])).data as Counts;
    },
    async Get(key) {
      return (await call('Get', [key])).data as Message;
    },
    async Update(request) {
      return (await call('Update', [request])).data as Message;
    },
    async LoadImage(request) {
      const data = (await call('LoadImage', [request])).data;
      return typeof data === 'string' ? data : '';
    },
  };
}

export type Theme = 'light' | 'dark';

/** The desktop window's own controls; present only over the window carrier. */
export interface ShellApi {
  Minimise(): void;
  ToggleMaximise(): void;
  Close(): void;
  StartDrag(): void;
  SetTheme(theme: Theme): void;
  OpenURL(url: string): void;
}

export function windowShell(transport: Transport): ShellApi {
  // Window controls answer nothing the page waits for; a refused call changes nothing on screen.
  const send = (method: string, args: unknown[] = []) => {
    transport.call('Shell', method, args).catch(() => undefined);
  };
  return {
    Minimise: () => send('Minimise'),
    ToggleMaximise: () => send('ToggleMaximise'),
    Close: () => send('Close'),
    StartDrag: () => send('StartDrag'),
    SetTheme: (theme) => send('SetTheme', [theme]),
    OpenURL: (url) => send('OpenURL', [url]),
  };
}
