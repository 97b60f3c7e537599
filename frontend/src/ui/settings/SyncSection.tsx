// Synchronisation settings: the defaults until the back end answers, the
// interval offered only with automatic sync, every change saved at once and
// taken back when the save fails.
import { useEffect, useRef, useState } from 'react';
import { failureText } from '../../bridge/errors';
import type { SyncSettings, SyncSettingsApi } from '../../bridge/synchronization';
import { useI18n } from '../i18n';
import { kDefaultSync, kIntervals } from './model';
import { SettingRow, Switch } from './SettingsDialog';

export const kSyncLoadFailed = '无法读取同步设置，请重试。';
export const kSyncSaveFailed = '同步设置保存失败，原设置仍然生效。';

export function SyncSection({ api }: { api: SyncSettingsApi }) {
  const { t } = useI18n();
  const [settings, setSettings] = useState<SyncSettings>(kDefaultSync);
  const [phase, setPhase] = useState<'loading' | 'ready' | 'failed'>('loading');
  // The lead is the page's own text; the detail comes from the back end as it is.
  const [error, setError] = useState<{ lead: string; detail: string } | null>(null);
  const [attempt, setAttempt] = useState(0);
  // The settings the back end holds: a failed save shows these again.
  const saved = useRef<SyncSettings>(kDefaultSync);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    setPhase('loading');
    api.Settings().then(
      (answer) => {
        if (!alive.current) return;
        saved.current = answer;
        setSettings(answer);
        setPhase('ready');
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setError({ lead: kSyncLoadFailed, detail: failureText(failure, '') });
        setPhase('failed');
      },
    );
    return () => {
      alive.current = false;
    };
  }, [api, attempt]);

  const change = (patch: Partial<SyncSettings>) => {
    const next = { ...settings, ...patch };
    if (!kIntervals.includes(next.intervalMinutes)) return;
    setSettings(next);
    setError(null);
    // One save at a time, in the order of the changes.
    queue.current = queue.current.then(async () => {
      try {
        saved.current = await api.Save(next);
        if (alive.current) setPhase('ready');
      } catch (failure) {
        if (!alive.current) return;
        setSettings(saved.current);
        setError({ lead: kSyncSaveFailed, detail: failureText(failure, t('请稍后重试。')) });
      }
    });
  };

  const disabled = phase === 'loading';
  return (
    <div className="settings-rows">
      <SettingRow label="自动同步" note="按所选间隔在后台同步所有已连接的邮箱">
        <Switch name="automatic" label="自动同步" checked={settings.automatic} disabled={disabled}
          onChange={(automatic) => change({ automatic })} />
      </SettingRow>
      <SettingRow label="同步间隔">
        <select name="intervalMinutes" aria-label={t('同步间隔')} value={settings.intervalMinutes}
          disabled={disabled || !settings.automatic}
          onChange={(event) => change({ intervalMinutes: Number(event.target.value) })}>
          {kIntervals.map((minutes) => (
            <option key={minutes} value={minutes}>
              {t('每 ')}
              {minutes}
              {t(' 分钟')}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow label="启动时同步" note="打开 Quorvel 后立即同步一次">
        <Switch name="onStartup" label="启动时同步" checked={settings.onStartup} disabled={disabled}
          onChange={(onStartup) => change({ onStartup })} />
      </SettingRow>
      {phase === 'loading' && <p className="settings-note" role="status">{t('正在读取同步设置…')}</p>}
      {error && (
        <p className="settings-error" role="alert">
          {error.lead && t(error.lead)}
          {error.detail}
          {phase === 'failed' && (
            <button type="button" className="text-button" onClick={() => setAttempt((n) => n + 1)}>{t('重试')}</button>
          )}
        </p>
      )}
    </div>
  );
}
