// @vitest-environment jsdom
// The hidden-address dialog against a scripted ICloudPrivacy object: what it
// sends, the page of 30, the filter, and the session failures that keep the
// changing buttons disabled until a new session is saved.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BridgeError } from '../../bridge/errors';
import type { ICloudAlias, ICloudPrivacyApi, ICloudStatus } from '../../bridge/icloudPrivacy';
import type { Account } from '../../mail/types';
import { ICloudAliases } from './ICloudAliases';
import { kChangedEvent, kNoSession } from './model';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement;

const account = {
  id: '3f2b8c1e-7a4d-4e5f-9b6a-1c2d3e4f5a6b', provider: 'icloud', name: 'iCloud', email: 'jane@icloud.com',
  subtitle: '', status: 'connected', lastSyncedAt: '',
} as Account;

function alias(n: number, active = true): ICloudAlias {
  return { email: `a${String(n).padStart(2, '0')}@icloud.com`, anonymousId: `id-${n}`, label: n % 2 ? `label ${n}` : '', active };
}

function scripted(status: ICloudStatus, list: ICloudAlias[]) {
  return {
    Status: vi.fn(async () => status),
    Connect: vi.fn(async () => { status.configured = true; status.appleId = 'jane@icloud.com'; status.host = 'icloud.com'; }),
    Forget: vi.fn(async () => { status.configured = false; }),
    Aliases: vi.fn(async () => list),
    Change: vi.fn(async () => undefined),
  } satisfies ICloudPrivacyApi;
}

async function render(api: ICloudPrivacyApi, onViewMail = vi.fn()) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(<ICloudAliases account={account} onClose={vi.fn()} onViewMail={onViewMail} api={api} />));
  await flush();
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
});

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

function button(text: string): HTMLButtonElement {
  const found = [...host.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found as HTMLButtonElement;
}

async function type(name: string, value: string) {
  const field = host.querySelector(`[name="${name}"]`) as HTMLInputElement | HTMLTextAreaElement;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value')!.set!;
  await act(async () => {
    setter.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(text: string) {
  await act(async () => button(text).click());
  await flush();
}

const rows = () => host.querySelectorAll('.icloud-alias').length;

describe('ICloudAliases', () => {
  it('saves a pasted session for the preselected region and then lists', async () => {
    const api = scripted({ configured: false, host: '', appleId: '' }, [alias(1)]);
    const changed = vi.fn();
    window.addEventListener(kChangedEvent, changed);
    await render(api);
    expect(host.textContent).toContain(kNoSession);
    expect(api.Aliases).not.toHaveBeenCalled();
    expect(button('创建隐藏地址').disabled).toBe(true);

    await type('icloud-apple-id', ' jane@icloud.com ');
    await type('icloud-cookies', 'X-APPLE-WEBAUTH-TOKEN="v1"');
    await click('验证并保存到本机');
    expect(api.Connect).toHaveBeenCalledWith({
      accountId: account.id, host: 'icloud.com', appleId: 'jane@icloud.com', cookieText: 'X-APPLE-WEBAUTH-TOKEN="v1"',
    });
    expect(changed).toHaveBeenCalledTimes(1);
    expect((changed.mock.calls[0][0] as CustomEvent).detail).toBe(account.id);
    expect(rows()).toBe(1);
    expect(button('创建隐藏地址').disabled).toBe(false);
    window.removeEventListener(kChangedEvent, changed);
  });

  it('shows 30 addresses at a time and filters by address or label', async () => {
    const list = Array.from({ length: 65 }, (_, i) => alias(i + 1));
    await render(scripted({ configured: true, host: 'icloud.com', appleId: 'jane@icloud.com' }, list));
    expect(rows()).toBe(30);
    await click('显示更多地址');
    expect(rows()).toBe(60);
    await click('显示更多地址');
    expect(rows()).toBe(65);
    expect(host.textContent).not.toContain('显示更多地址');
    expect(host.textContent).toContain('无备注');

    await type('icloud-filter', 'LABEL 6');
    expect([...host.querySelectorAll('.icloud-alias-email')].map((e) => e.textContent)).toEqual([
      'a61@icloud.com', 'a63@icloud.com', 'a65@icloud.com',
    ]);
    await type('icloud-filter', 'a02@');
    expect(rows()).toBe(1);
  });

  it('creates with a label, deactivates, reactivates and opens the mail to an address', async () => {
    const api = scripted({ configured: true, host: 'icloud.com', appleId: 'jane@icloud.com' }, [alias(1), alias(2, false)]);
    const onViewMail = vi.fn();
    await render(api, onViewMail);
    await type('icloud-label', '  Shopping ');
    await click('创建隐藏地址');
    expect(api.Change).toHaveBeenLastCalledWith({ accountId: account.id, action: 'create', anonymousId: '', label: 'Shopping' });
    expect(host.textContent).toContain('使用中');
    expect(host.textContent).toContain('已停用');

    await click('停用');
    expect(api.Change).toHaveBeenLastCalledWith({ accountId: account.id, action: 'deactivate', anonymousId: 'id-1', label: '' });
    await click('恢复');
    expect(api.Change).toHaveBeenLastCalledWith({ accountId: account.id, action: 'reactivate', anonymousId: 'id-2', label: '' });

    await act(async () => (host.querySelector('[data-id="id-2"] .link-button') as HTMLButtonElement).click());
    expect(onViewMail).toHaveBeenCalledWith('a02@icloud.com');

    await type('icloud-label', 'x'.repeat(81));
    api.Change.mockClear();
    await click('创建隐藏地址');
    expect(api.Change).not.toHaveBeenCalled();
  });

  it.each(['ICLOUD_SESSION_EXPIRED', 'ICLOUD_SESSION_REQUIRED', 'ICLOUD_IDENTITY_MISMATCH'])(
    'keeps the changing buttons disabled after %s until a new session is saved', async (code) => {
      const api = scripted({ configured: true, host: 'icloud.com', appleId: 'jane@icloud.com' }, [alias(1)]);
      api.Change.mockRejectedValueOnce(new BridgeError(code, 'iCloud 网页会话已失效。'));
      await render(api);
      await click('停用');
      expect(host.querySelector('[role="alert"]')?.textContent).toBe('iCloud 网页会话已失效。');
      expect(button('停用').disabled).toBe(true);
      expect(button('创建隐藏地址').disabled).toBe(true);

      await type('icloud-cookies', 'X-APPLE-WEBAUTH-TOKEN=v2');
      await click('验证并保存到本机');
      expect(button('停用').disabled).toBe(false);
    });

  it('shows the fallback text for a failure without a message', async () => {
    const api = scripted({ configured: true, host: 'icloud.com', appleId: 'jane@icloud.com' }, []);
    api.Aliases.mockRejectedValueOnce(new BridgeError('ICLOUD_NETWORK', ''));
    await render(api);
    expect(host.textContent).toContain('读取隐藏地址失败，请重试。');
    expect(button('创建隐藏地址').disabled).toBe(false);
  });
});
