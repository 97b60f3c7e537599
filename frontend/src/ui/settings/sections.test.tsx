// @vitest-environment jsdom
// The settings sections against scripted objects: what each sends, when, and
// what the user sees when a call fails.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AccountManagerApi } from '../../bridge/accountManager';
import { BridgeError } from '../../bridge/errors';
import type { StorageApi, StorageSnapshot } from '../../bridge/storage';
import type { SyncSettings, SyncSettingsApi } from '../../bridge/synchronization';
import type { Account } from '../../mail/types';
import type { AssistantSettingsApi } from '../../bridge/assistant';
import { AccountsSection } from './AccountsSection';
import { AssistantSection } from './AssistantSection';
import { kDefaultAssistant } from './assistantForm';
import { StorageSection } from './StorageSection';
import { SyncSection } from './SyncSection';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement;

async function render(element: React.ReactElement) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
});

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

async function type(name: string, value: string) {
  const field = input(name);
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function input(name: string): HTMLInputElement {
  return host.querySelector(`[name="${name}"]`) as HTMLInputElement;
}

async function click(element: Element | null) {
  await act(async () => (element as HTMLElement).click());
}

function button(text: string): HTMLButtonElement {
  const found = [...host.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

describe('SyncSection', () => {
  it('shows the defaults until the answer, then takes back a change whose save failed', async () => {
    let answer!: (s: SyncSettings) => void;
    const api: SyncSettingsApi = {
      Settings: () => new Promise((resolve) => (answer = resolve)),
      Save: vi.fn(async () => {
        throw new BridgeError('SYNC_SETTINGS_STORAGE', '无法读写本机同步设置，请重试。');
      }),
    };
    await render(<SyncSection api={api} />);
    expect([input('automatic').checked, input('intervalMinutes').value, input('onStartup').checked]).toEqual([false, '5', false]);
    expect(input('automatic').disabled).toBe(true);
    await act(async () => answer({ automatic: true, intervalMinutes: 30, onStartup: false }));
    expect(input('intervalMinutes').value).toBe('30');
    await click(input('onStartup'));
    await flush();
    expect(api.Save).toHaveBeenCalledWith({ automatic: true, intervalMinutes: 30, onStartup: true });
    expect(input('onStartup').checked).toBe(false);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('同步设置保存失败，原设置仍然生效。无法读写本机同步设置，请重试。');
  });

  it('keeps the interval disabled while automatic sync is off', async () => {
    const api: SyncSettingsApi = { Settings: async () => ({ automatic: false, intervalMinutes: 5, onStartup: true }), Save: vi.fn() };
    await render(<SyncSection api={api} />);
    await flush();
    expect(input('intervalMinutes').disabled).toBe(true);
    expect(input('automatic').disabled).toBe(false);
  });
});

function snapshot(patch: Partial<StorageSnapshot> = {}): StorageSnapshot {
  return {
    directory: '/data/Quorvel-data', pendingDirectory: '', totalBytes: 4 << 20, temporaryBytes: 0, diskTotal: 1 << 30, diskFree: 1 << 29,
    usage: { imagesBytes: 0, attachmentBytes: 2048, cleanableImages: 0, cleanableAttachments: 2048, analysisBytes: 0, reusableBytes: 0 },
    settings: { automatic: true, retentionDays: 30, images: false, attachments: true, temporary: false },
    lastCleanedAt: '', notice: '', ...patch,
  };
}

describe('StorageSection', () => {
  it('cleans a kind only after the confirmation and reports what was freed', async () => {
    const api: StorageApi = {
      Status: vi.fn(async () => snapshot()),
      Save: vi.fn(),
      Clean: vi.fn(async () => ({ releasedBytes: 2048, notice: '' })),
      ChooseLocation: vi.fn(),
      CancelMove: vi.fn(),
      Restart: vi.fn(),
    };
    await render(<StorageSection api={api} />);
    await flush();
    // Images and temporary hold nothing: only the attachments offer their own button.
    expect(host.querySelectorAll('.storage-kind button')).toHaveLength(1);
    await click(host.querySelector('.storage-kind[data-kind="attachments"] button'));
    expect(api.Clean).not.toHaveBeenCalled();
    expect(host.querySelector('[role="alertdialog"]')?.textContent).toContain('清理后，相关缓存需要联网重新获取。');
    await click(button('确认清理'));
    await flush();
    expect(api.Clean).toHaveBeenCalledWith('attachments');
    expect(host.querySelector('.storage-released')?.textContent).toBe('已释放 2.0 KB');
    expect(api.Status).toHaveBeenCalledTimes(2);
  });

  it('holds the last ticked kind and goes back to the figures a failed save leaves', async () => {
    const api: StorageApi = {
      Status: async () => snapshot(),
      Save: vi.fn(async () => {
        throw new BridgeError('STORAGE_INVALID', '请检查清理范围和保留天数。');
      }),
      Clean: vi.fn(), ChooseLocation: vi.fn(), CancelMove: vi.fn(), Restart: vi.fn(),
    };
    await render(<StorageSection api={api} />);
    await flush();
    expect(input('auto-attachments').disabled).toBe(true);
    await click(input('auto-images'));
    await flush();
    expect(api.Save).toHaveBeenCalledWith({ automatic: true, retentionDays: 30, images: true, attachments: true, temporary: false });
    expect(input('auto-images').checked).toBe(false);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('请检查清理范围和保留天数。');
  });

  it('shows a planned move and cancels it', async () => {
    const api: StorageApi = {
      Status: async () => snapshot({ pendingDirectory: '/mnt/disk/Quorvel-data' }),
      Save: vi.fn(), Clean: vi.fn(), ChooseLocation: vi.fn(),
      CancelMove: vi.fn(async () => snapshot()),
      Restart: vi.fn(async () => undefined),
    };
    await render(<StorageSection api={api} />);
    await flush();
    expect(host.querySelector('.storage-move')?.textContent).toContain('/mnt/disk/Quorvel-data');
    await click(button('取消迁移'));
    await flush();
    expect(host.querySelector('.storage-move')).toBeNull();
  });
});

describe('AccountsSection', () => {
  const account = (status: string, lastSyncedAt = ''): Account => ({
    id: 'acc-1', provider: 'custom', name: '工作', email: 'me@example.org', subtitle: '', status, lastSyncedAt,
  });
  const manager = (fail: boolean): AccountManagerApi => ({
    RefreshContent: vi.fn(), TestConnection: vi.fn(), Connect: vi.fn(), CancelOperation: vi.fn(), StartSync: vi.fn(), SyncRunning: vi.fn(),
    Rename: vi.fn(async () => {
      if (fail) throw new BridgeError('UNKNOWN', '');
    }),
    Disconnect: vi.fn(async () => undefined),
  });

  it('renames with the trimmed name, reads the list again, and falls back to its own failure text', async () => {
    const refresh = vi.fn(async () => true);
    const api = manager(true);
    await render(<AccountsSection accounts={[account('connected')]} manager={api} states={[]} onSync={vi.fn()} onReconnect={vi.fn()} refresh={refresh} />);
    expect(host.textContent).toContain('首次同步最近 50 封邮件，之后继续同步新邮件。');
    await click(button('重命名'));
    await type('accountName', '  新名字 ');
    await click(button('保存'));
    await flush();
    expect(api.Rename).toHaveBeenCalledWith('acc-1', '新名字');
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('账户操作失败。');
  });

  it('offers reconnecting a disconnected account and shows the skipped count', async () => {
    const onReconnect = vi.fn();
    const states = [{ runId: 'r', startedAt: '', completedAt: 'x', queued: false, cancelling: false, accountId: 'acc-1', running: false, saved: 1, skipped: 3, hasMore: false, error: null }];
    await render(<AccountsSection accounts={[account('disconnected', '2026-12-21T08:00:00Z')]} manager={manager(false)} states={states}
      onSync={vi.fn()} onReconnect={onReconnect} refresh={vi.fn()} />);
    expect(host.textContent).toContain('最近同步：');
    expect(host.textContent).toContain('3 封邮件因大小或格式限制，仅保存基本信息。');
    expect(() => button('断开连接')).toThrow();
    await click(button('重新连接'));
    expect(onReconnect).toHaveBeenCalledWith(expect.objectContaining({ id: 'acc-1' }));
  });
});

describe('AssistantSection', () => {
  const scripted = (): AssistantSettingsApi => ({
    Settings: vi.fn(async () => ({ ...kDefaultAssistant, model: 'deepseek-chat', hasKey: true })),
    Save: vi.fn(async (request) => ({ ...kDefaultAssistant, ...request.config, hasKey: true })),
    ClearKey: vi.fn(async () => undefined),
    Models: vi.fn(async () => ['peer-large', 'peer-small']),
    TestConnection: vi.fn(() => new Promise<void>(() => undefined)),
    Cancel: vi.fn(async () => undefined),
  });

  it('checks the key before any call and shows a stored key as stored', async () => {
    const api = scripted();
    await render(<AssistantSection api={api} />);
    await flush();
    expect(host.textContent).toContain('已保存 API Key');
    await type('apiKey', 'sk 123');
    await click(button('保存配置'));
    expect(api.Save).not.toHaveBeenCalled();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('API Key 不能包含空白字符，长度不能超过 512 字。');
  });

  it('takes a model from the listing', async () => {
    const api = scripted();
    await render(<AssistantSection api={api} />);
    await flush();
    await click(button('获取模型列表'));
    await flush();
    expect(api.Models).toHaveBeenCalledWith(expect.objectContaining({ provider: 'deepseek', model: 'deepseek-chat', apiKey: '' }));
    await click(button('peer-small'));
    expect(input('model').value).toBe('peer-small');
  });

  it('cancels a running test by its id when the section goes away', async () => {
    const api = scripted();
    await render(<AssistantSection api={api} />);
    await flush();
    await click(button('测试连接'));
    expect(button('正在测试…').disabled).toBe(true);
    const operationId = (api.TestConnection as ReturnType<typeof vi.fn>).mock.calls[0][0].operationId as string;
    expect(operationId).toMatch(/^[0-9a-f-]{36}$/);
    act(() => root?.unmount());
    root = null;
    expect(api.Cancel).toHaveBeenCalledWith(operationId);
  });
});
