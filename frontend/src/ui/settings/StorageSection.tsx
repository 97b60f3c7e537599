// Storage settings: where the data lives and how much the caches hold;
// cleaning by kind after a confirmation, automatic cleaning saved at each
// change, and moving the data to a chosen folder through a restart.
import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '../../bridge/errors';
import type { CleanCategory, StorageApi, StorageSettings, StorageSnapshot } from '../../bridge/storage';
import { useI18n } from '../i18n';
import { bytesText, type CacheKind, cacheKinds, canCleanAll, kRetentionDays, lastTicked, localTime, toggleKind } from './model';
import { SettingRow, Switch } from './SettingsDialog';

export const kCleanWarning = '清理后，相关缓存需要联网重新获取。';
const kStorageFailed = '存储操作失败，请重试。';

export function StorageSection({ api }: { api: StorageApi }) {
  const { t } = useI18n();
  const [snapshot, setSnapshot] = useState<StorageSnapshot | null>(null);
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [released, setReleased] = useState<number | null>(null);
  const [confirming, setConfirming] = useState<CleanCategory | null>(null);
  // The program is quitting to move the data: nothing here answers any more.
  const [restarting, setRestarting] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  /** Runs one call with its busy mark, which every exit clears. */
  const run = useCallback(async <T,>(what: string, call: () => Promise<T>): Promise<T | undefined> => {
    setBusy(what);
    setError('');
    try {
      return await call();
    } catch (failure) {
      if (alive.current) setError(failureText(failure, kStorageFailed));
      return undefined;
    } finally {
      if (alive.current) setBusy('');
    }
  }, []);

  const load = useCallback(async () => {
    const answer = await run('status', () => api.Status());
    if (answer && alive.current) setSnapshot(answer);
  }, [api, run]);

  useEffect(() => {
    void load();
  }, [load]);

  const adopt = (answer: StorageSnapshot | undefined) => {
    if (answer && alive.current) setSnapshot(answer);
  };

  const clean = async (category: CleanCategory) => {
    setConfirming(null);
    setReleased(null);
    const result = await run(`clean-${category}`, () => api.Clean(category));
    if (!result || !alive.current) return;
    setReleased(result.releasedBytes);
    await load();
  };

  const save = async (settings: StorageSettings) => {
    if (!snapshot) return;
    const before = snapshot;
    setSnapshot({ ...snapshot, settings });
    const answer = await run('save', () => api.Save(settings));
    if (!alive.current) return;
    setSnapshot(answer ?? before);
  };

  if (!snapshot) {
    return (
      <div className="settings-rows">
        {busy === 'status' && <p className="settings-note" role="status">{t('正在读取存储信息…')}</p>}
        {error && (
          <p className="settings-error" role="alert">
            {error}
            <button type="button" className="text-button" onClick={() => void load()}>{t('重试')}</button>
          </p>
        )}
      </div>
    );
  }

  const kinds = cacheKinds(snapshot);
  const settings = snapshot.settings;
  const lastCleaned = localTime(snapshot.lastCleanedAt);
  const locked = busy !== '' || restarting;
  return (
    <div className="settings-rows">
      <SettingRow label="数据目录" note={snapshot.directory}>
        <button type="button" className="secondary-button" disabled={locked}
          onClick={() => void run('choose', () => api.ChooseLocation()).then(adopt)}>
          {t(busy === 'choose' ? '正在选择…' : '更改位置')}
        </button>
      </SettingRow>
      {snapshot.pendingDirectory && (
        <div className="storage-move" role="group" aria-label={t('待迁移')}>
          <p>
            {t('重启后数据将迁移到：')}
            <span className="storage-path">{snapshot.pendingDirectory}</span>
          </p>
          <button type="button" className="primary-button" disabled={locked}
            onClick={() => void run('restart', async () => {
              await api.Restart();
              return true;
            }).then((restarted) => restarted && alive.current && setRestarting(true))}>
            {t('重启并迁移')}
          </button>
          <button type="button" className="secondary-button" disabled={locked}
            onClick={() => void run('cancel-move', () => api.CancelMove()).then(adopt)}>
            {t('取消迁移')}
          </button>
        </div>
      )}
      {(restarting || busy === 'restart') && <p className="settings-note" role="status">{t('正在重启并迁移数据…')}</p>}
      <p className="storage-figures">
        {t('数据共占用 {size}', { size: bytesText(snapshot.totalBytes) })}
        {snapshot.diskTotal > 0 && ` · ${t('磁盘可用 {free}', { free: bytesText(snapshot.diskFree) })} / ${bytesText(snapshot.diskTotal)}`}
      </p>
      <ul className="storage-kinds">
        {kinds.map((k) => (
          <li key={k.kind} className="storage-kind" data-kind={k.kind}>
            <span className="storage-kind-name">{t(k.label)}</span>
            <span className="storage-kind-size">{bytesText(k.bytes)}</span>
            {k.bytes > 0 && (
              <button type="button" className="text-button" disabled={locked} onClick={() => setConfirming(k.kind)}>
                {t('清理')}
              </button>
            )}
          </li>
        ))}
      </ul>
      {canCleanAll(snapshot) && (
        <button type="button" className="secondary-button storage-clean-all" disabled={locked} onClick={() => setConfirming('all')}>
          {t('清理全部缓存')}
        </button>
      )}
      {confirming && (
        <div className="storage-confirm" role="alertdialog" aria-label={t('确认清理')}>
          <p>{t(kCleanWarning)}</p>
          <button type="button" className="primary-button" onClick={() => void clean(confirming)}>{t('确认清理')}</button>
          <button type="button" className="secondary-button" onClick={() => setConfirming(null)}>{t('取消')}</button>
        </div>
      )}
      {busy.startsWith('clean-') && <p className="settings-note" role="status">{t('正在清理…')}</p>}
      {released !== null && <p className="storage-released" role="status">{t('已释放 {size}', { size: bytesText(released) })}</p>}
      <SettingRow label="自动清理" note={lastCleaned ? `${t('上次清理：')}${lastCleaned}` : undefined}>
        <Switch name="automaticCleaning" label="自动清理" checked={settings.automatic} disabled={locked}
          onChange={(automatic) => void save({ ...settings, automatic })} />
      </SettingRow>
      <SettingRow label="保留最近">
        <select name="retentionDays" aria-label={t('保留最近')} value={settings.retentionDays} disabled={!settings.automatic || locked}
          onChange={(event) => void save({ ...settings, retentionDays: Number(event.target.value) })}>
          {kRetentionDays.map((days) => (
            <option key={days} value={days}>{t('{days} 天', { days })}</option>
          ))}
        </select>
      </SettingRow>
      <SettingRow label="清理范围">
        <div className="storage-auto-kinds">
          {kinds.map((k) => (
            <label key={k.kind} className="wizard-check">
              <input type="checkbox" name={`auto-${k.kind}`} checked={settings[k.kind as CacheKind]}
                disabled={!settings.automatic || locked || lastTicked(settings, k.kind)}
                onChange={() => {
                  const next = toggleKind(settings, k.kind);
                  if (next) void save(next);
                }} />
              <span>{t(k.label)}</span>
            </label>
          ))}
        </div>
      </SettingRow>
      {snapshot.notice && <p className="settings-note">{snapshot.notice}</p>}
      {error && <p className="settings-error" role="alert">{error}</p>}
    </div>
  );
}
