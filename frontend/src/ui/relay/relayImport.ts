// The relay dialog's rules: the sign-in form's limits, checked before any
// call, and the import run, one Import call per selected account so that the
// page can show "n / m" as they finish. A sign-in the instance no longer
// accepts stops the run for verification; the accounts not yet done stay
// selected for the retry.
import { BridgeError } from '../../bridge/errors';
import type { Candidate, ImportItem, LoginRequest, QuorvelApi, Selection } from '../../bridge/quorvel';
import type { Account } from '../../mail/types';

export const kMaxOrigin = 2048;
export const kMaxEmail = 254;
export const kMaxPassword = 1024;
export const kMaxCode = 128;

// The failures that mean the instance wants the password and code again.
const kVerifyCodes = new Set(['QUORVEL_AUTH', 'QUORVEL_PERMISSION']);

export type Checked = { ok: true; request: LoginRequest } | { ok: false; message: string };

export function checkLogin(form: LoginRequest): Checked {
  const origin = form.origin.trim();
  const email = form.email.trim();
  if (!origin || origin.length > kMaxOrigin) return { ok: false, message: '请填写 Quorvel 实例地址（https://…）。' };
  if (!/^https:\/\//i.test(origin)) return { ok: false, message: '实例地址必须以 https:// 开头。' };
  if (!email || email.length > kMaxEmail) return { ok: false, message: '请填写登录邮箱。' };
  if (!form.password || form.password.length > kMaxPassword) return { ok: false, message: '请填写 1–1024 个字符的密码。' };
  const mfaCode = form.mfaCode.trim();
  if (mfaCode.length > kMaxCode) return { ok: false, message: '验证码或恢复码不能超过 128 个字符。' };
  return { ok: true, request: { origin, email, password: form.password, mfaCode } };
}

export interface Outcome {
  candidate: Candidate;
  account?: Account;
  error?: string;
}

export interface RunResult {
  outcomes: Outcome[];
  /** Accounts not yet imported when the instance asked to verify again. */
  verify: Candidate[];
}

export interface Secrets {
  password: string;
  mfaCode: string;
}

/**
 * Imports `selected` one after another; `progress` sees the number done after
 * each. Stops at the first failure that asks for verification.
 */
export async function runImport(
  api: QuorvelApi,
  connectionId: string,
  selected: Candidate[],
  secrets: Secrets,
  progress: (done: number) => void,
): Promise<RunResult> {
  const outcomes: Outcome[] = [];
  for (let index = 0; index < selected.length; index++) {
    const candidate = selected[index];
    const selection: Selection = { id: candidate.id, provider: candidate.provider };
    let items: ImportItem[];
    try {
      items = await api.Import({ connectionId, password: secrets.password, mfaCode: secrets.mfaCode, accounts: [selection] });
    } catch (failure) {
      if (failure instanceof BridgeError && kVerifyCodes.has(failure.code)) {
        return { outcomes, verify: selected.slice(index) };
      }
      outcomes.push({ candidate, error: failureMessage(failure) });
      progress(index + 1);
      continue;
    }
    const item = items[0];
    if (!item) outcomes.push({ candidate, error: '导入失败，请重试。' });
    else if (item.error) outcomes.push({ candidate, error: item.error.message || '导入失败，请重试。' });
    else outcomes.push({ candidate, account: item.account });
    progress(index + 1);
  }
  return { outcomes, verify: [] };
}

export function failureMessage(failure: unknown): string {
  return failure instanceof BridgeError && failure.message ? failure.message : '导入失败，请重试。';
}
