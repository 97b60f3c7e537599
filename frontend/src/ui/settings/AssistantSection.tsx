// AI settings: the provider, model, key, features and style. The page checks
// the address, model and key before any call; listing models and testing run
// under fresh operation ids that are cancelled when the section goes away.
import { useEffect, useMemo, useState } from 'react';
import type { AssistantSettingsApi } from '../../bridge/assistant';
import { failureText } from '../../bridge/errors';
import { Operations } from '../accounts/operations';
import { useI18n } from '../i18n';
import {
  type AssistantForm, checkForm, connectionRequest, kDefaultAssistant, kFeatureLabels, kProviders, kStyles, saveRequest,
} from './assistantForm';
import { SettingRow } from './SettingsDialog';

const kLoadFailed = '无法读取 AI 设置，请重试。';

export function AssistantSection({ api }: { api: AssistantSettingsApi }) {
  const { t } = useI18n();
  const [form, setForm] = useState<AssistantForm>({ config: kDefaultAssistant, apiKey: '' });
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState<'' | 'test' | 'models' | 'save' | 'clear'>('');
  const [advice, setAdvice] = useState('');
  const [passed, setPassed] = useState('');
  const [models, setModels] = useState<string[]>([]);
  const operations = useMemo(() => new Operations((id) => api.Cancel(id)), [api]);

  useEffect(() => () => operations.close(), [operations]);

  useEffect(() => {
    let alive = true;
    api.Settings().then(
      (config) => {
        if (!alive) return;
        setForm({ config, apiKey: '' });
        setLoaded(true);
      },
      (failure: unknown) => {
        if (!alive) return;
        setAdvice(failureText(failure, kLoadFailed));
        setLoaded(true);
      },
    );
    return () => {
      alive = false;
    };
  }, [api]);

  const edit = (patch: Partial<AssistantForm['config']>, apiKey = form.apiKey) => {
    setForm({ config: { ...form.config, ...patch }, apiKey });
    setAdvice('');
    setPassed('');
  };

  /** Runs one call with its busy mark, cleared on every exit unless the section is gone. */
  const run = async (what: Exclude<typeof busy, ''>, needModel: boolean, call: () => Promise<string>) => {
    const checked = checkForm(form, needModel);
    setPassed('');
    if (checked) return setAdvice(checked);
    setAdvice('');
    setBusy(what);
    try {
      const done = await call();
      if (!operations.isClosed) setPassed(done);
    } catch (failure) {
      if (!operations.isClosed) setAdvice(failureText(failure, what === 'test' ? '连接失败，请重试。' : 'AI 设置操作失败，请重试。'));
    } finally {
      if (!operations.isClosed) setBusy('');
    }
  };

  const test = () => run('test', true, async () => {
    await operations.run((id) => api.TestConnection(connectionRequest(form, id)));
    return '连接测试已通过';
  });
  const listModels = () => run('models', false, async () => {
    const found = await operations.run((id) => api.Models(connectionRequest(form, id)));
    if (!operations.isClosed) setModels(found);
    return found.length > 0 ? '已获取模型列表' : '服务没有返回可用的模型。';
  });
  const save = () => run('save', false, async () => {
    const saved = await api.Save(saveRequest(form));
    if (!operations.isClosed) setForm({ config: saved, apiKey: '' });
    return 'AI 配置已保存。';
  });
  const clearKey = async () => {
    setBusy('clear');
    setAdvice('');
    setPassed('');
    try {
      await api.ClearKey();
      if (!operations.isClosed) {
        setForm((f) => ({ ...f, config: { ...f.config, hasKey: false } }));
        setPassed('已清除保存的 API Key。');
      }
    } catch (failure) {
      if (!operations.isClosed) setAdvice(failureText(failure, 'AI 设置操作失败，请重试。'));
    } finally {
      if (!operations.isClosed) setBusy('');
    }
  };

  const { config } = form;
  const provider = kProviders.find((p) => p.id === config.provider) ?? kProviders[0];
  const disabled = !loaded || busy !== '';
  return (
    <div className="settings-rows assistant-settings">
      <SettingRow label="服务商" note={provider.address || undefined}>
        <select name="provider" aria-label={t('服务商')} value={config.provider} disabled={disabled}
          onChange={(event) => { setModels([]); edit({ provider: event.target.value }); }}>
          {kProviders.map((p) => <option key={p.id} value={p.id}>{t(p.name)}</option>)}
        </select>
      </SettingRow>
      {config.provider === 'custom' && (
        <>
          <label className="wizard-field">
            <span>{t('服务名称')}</span>
            <input name="customName" value={config.customName} maxLength={40} disabled={disabled} onChange={(e) => edit({ customName: e.target.value })} />
          </label>
          <label className="wizard-field">
            <span>{t('接口地址')}</span>
            <input name="baseUrl" value={config.baseUrl} maxLength={512} spellCheck={false} placeholder="https://…/v1" disabled={disabled}
              onChange={(e) => edit({ baseUrl: e.target.value })} />
          </label>
        </>
      )}
      <label className="wizard-field">
        <span>{t('模型')}</span>
        <span className="assistant-model">
          <input name="model" value={config.model} list="assistant-models" maxLength={200} spellCheck={false} disabled={disabled}
            onChange={(e) => edit({ model: e.target.value })} />
          <button type="button" className="secondary-button" disabled={disabled} onClick={() => void listModels()}>
            {t(busy === 'models' ? '正在获取…' : '获取模型列表')}
          </button>
        </span>
      </label>
      {models.length > 0 && (
        <ul className="assistant-models" aria-label={t('可用模型')}>
          {models.map((m) => (
            <li key={m}>
              <button type="button" className={`text-button${m === config.model.trim() ? ' active' : ''}`} onClick={() => edit({ model: m })}>{m}</button>
            </li>
          ))}
        </ul>
      )}
      <label className="wizard-field">
        <span>{t('API Key')}</span>
        <span className="assistant-key">
          <input name="apiKey" type="password" value={form.apiKey} autoComplete="off" disabled={disabled}
            placeholder={config.hasKey ? t('已保存，留空则继续使用') : ''}
            onChange={(e) => edit({}, e.target.value)} />
          {config.hasKey && <span className="assistant-key-stored">{t('已保存 API Key')}</span>}
          {config.hasKey && (
            <button type="button" className="text-button danger" disabled={disabled} onClick={() => void clearKey()}>{t('清除 API Key')}</button>
          )}
        </span>
      </label>
      <SettingRow label="分析内容">
        <span className="storage-auto-kinds">
          {kFeatureLabels.map((f) => (
            <label key={f.id} className="wizard-check">
              <input type="checkbox" name={`feature-${f.id}`} checked={config.features[f.id]} disabled={disabled}
                onChange={(e) => edit({ features: { ...config.features, [f.id]: e.target.checked } })} />
              <span>{t(f.label)}</span>
            </label>
          ))}
        </span>
      </SettingRow>
      <SettingRow label="回答风格">
        <select name="style" aria-label={t('回答风格')} value={config.style} disabled={disabled} onChange={(e) => edit({ style: e.target.value })}>
          {kStyles.map((s) => <option key={s.id} value={s.id}>{t(s.label)}</option>)}
        </select>
      </SettingRow>
      <div className="settings-account-actions">
        <button type="button" className="secondary-button" disabled={disabled} onClick={() => void test()}>
          {t(busy === 'test' ? '正在测试…' : '测试连接')}
        </button>
        <button type="button" className="primary-button" disabled={disabled} onClick={() => void save()}>
          {t(busy === 'save' ? '正在保存…' : '保存配置')}
        </button>
      </div>
      {advice && <p className="settings-error" role="alert">{t(advice)}</p>}
      {passed && <p className="storage-released" role="status">{t(passed)}</p>}
    </div>
  );
}
