// The Microsoft sign-in's page logic, apart from its view: the form's checks,
// what each stage shows, the link the HTTP bridge hands over, and the polling
// job that reads Status every 500 ms until the job ends and cancels it when
// the dialog goes away first.
import type { MicrosoftApi, MicrosoftStatus } from '../../bridge/microsoft';
import { failureText } from '../../bridge/errors';
import { randomUUID } from '../../uuid';

export const kPollMs = 500;
export const kWaitingText = '请在浏览器中完成登录和授权，完成后会自动返回连接结果。';
export const kConnectingText = '授权已收到，正在验证邮箱并保存账户…';
export const kNotFinishedText = '微软登录尚未完成，请重试。';
export const kConnectedText = 'Microsoft 邮箱已连接，正在同步最近邮件。';
export const kSavedText = 'Microsoft 邮箱已保存，可在设置中启动同步。';
export const kAddressText = '请输入有效的邮箱地址。';

export interface MicrosoftForm {
  email: string;
  name: string;
}

/** The address (at most 254 characters, required) and optional name (at most 40). */
export function checkForm(form: MicrosoftForm): { ok: true; email: string; name: string } | { ok: false; message: string } {
  const email = form.email.trim();
  const name = form.name.trim();
  if (email === '' || email.length > 254 || !/^[^\s@]+@[^\s@]+$/.test(email)) return { ok: false, message: kAddressText };
  if ([...name].length > 40) return { ok: false, message: '显示名称最多 40 个字符。' };
  return { ok: true, email, name };
}

export function stageText(status: MicrosoftStatus | null): string {
  if (!status) return '';
  if (status.stage === 'connecting') return kConnectingText;
  if (status.running) return kWaitingText;
  return '';
}

/**
 * The authorization link from a "shell:open-url" event: an https URL only,
 * so nothing else is ever offered as a link.
 */
export function authorizationLink(payload: unknown): string {
  const url = (payload as { url?: unknown } | null)?.url;
  if (typeof url !== 'string' || url.length > 16384) return '';
  try {
    return new URL(url).protocol === 'https:' ? url : '';
  } catch {
    return '';
  }
}

export interface SignInCallbacks {
  onStatus: (status: MicrosoftStatus) => void;
  onError: (message: string) => void;
}

/** One sign-in job from Start until it ends or is closed. */
export class SignInJob {
  readonly operationId = randomUUID();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private running = false;

  constructor(private readonly api: MicrosoftApi, private readonly callbacks: SignInCallbacks) {}

  get isClosed(): boolean {
    return this.closed;
  }

  async start(email: string, name: string): Promise<void> {
    this.running = true;
    let status: MicrosoftStatus;
    try {
      status = await this.api.Start({ operationId: this.operationId, email, name });
    } catch (failure) {
      this.running = false;
      if (!this.closed) this.callbacks.onError(failureText(failure, kNotFinishedText));
      return;
    }
    this.seen(status);
  }

  openBrowser(): Promise<void> {
    return this.api.OpenBrowser(this.operationId);
  }

  /** Ends the job at the back end; a closed job polls no more. */
  cancel(): void {
    void this.api.Cancel(this.operationId).catch(() => undefined);
  }

  /** The dialog goes away: a job still running is cancelled. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    if (this.running) this.cancel();
  }

  private seen(status: MicrosoftStatus): void {
    this.running = status.running;
    if (this.closed) return;
    this.callbacks.onStatus(status);
    if (status.running) this.poll();
  }

  // Chained after each answer, never overlapping.
  private poll(): void {
    this.timer = setTimeout(async () => {
      try {
        this.seen(await this.api.Status(this.operationId));
      } catch {
        if (!this.closed) this.poll();
      }
    }, kPollMs);
  }
}
