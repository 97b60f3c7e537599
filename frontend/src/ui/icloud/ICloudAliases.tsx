// An iCloud account's hidden addresses: the web session saved on this machine
// (status, the form that validates and saves a pasted session, forgetting
// it) and the account's aliases, 30 at a time, filtered by address or label,
// with create, deactivate, reactivate and "查看来信". A session failure marks
// the session unusable: the changing buttons wait for a new session.
import { useCallback, useEffect, useState } from 'react';
import { BridgeError, failureText } from '../../bridge/errors';
import type { ICloudAction, ICloudAlias, ICloudPrivacyApi, ICloudStatus } from '../../bridge/icloudPrivacy';
import { useI18n } from '../i18n';
import { Icon } from '../icons';
import type { AliasDialogProps } from '../accounts/slots';
import {
  filterAliases, kActionFailed, kChangedEvent, kListFailed, kMaxAppleId, kMaxCookieText, kMaxLabel, kNoSession,
  kPageSize, kRegions, labelLength, marksSessionUnusable,
} from './model';

export interface ICloudAliasesProps extends AliasDialogProps {
  api: ICloudPrivacyApi;
}

type Aliases = { kind: 'loading' } | { kind: 'none' } | { kind: 'failed'; text: string } | { kind: 'listed'; items: ICloudAlias[] };

export function ICloudAliases({ account, onClose, onViewMail, api }: ICloudAliasesProps) {
  const { t } = useI18n();
  const [status, setStatus] = useState<ICloudStatus | null>(null);
  const [host, setHost] = useState<string>(kRegions[0].host);
  const [appleId, setAppleId] = useState('');
  const [cookieText, setCookieText] = useState('');
  const [aliases, setAliases] = useState<Aliases>({ kind: 'loading' });
  const [shown, setShown] = useState(kPageSize);
  const [filter, setFilter] = useState('');
  const [label, setLabel] = useState('');
  const [unusable, setUnusable] = useState(false);
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');

  const changed = () => window.dispatchEvent(new CustomEvent(kChangedEvent, { detail: account.id }));

  const failed = (failure: unknown, fallback: string) => {
    if (failure instanceof BridgeError && marksSessionUnusable(failure.code)) setUnusable(true);
    setError(failureText(failure, fallback));
  };

  const load = useCallback(async () => {
    let current: ICloudStatus;
    try {
      current = await api.Status(account.id);
    } catch (failure) {
      setStatus(null);
      setAliases({ kind: 'failed', text: failureText(failure, kListFailed) });
      if (failure instanceof BridgeError && marksSessionUnusable(failure.code)) setUnusable(true);
      return;
    }
    setStatus(current);
    if (current.configured) {
      if (current.host) setHost(current.host);
      if (current.appleId) setAppleId((typed) => typed || current.appleId);
    }
    if (!current.configured) {
      setAliases({ kind: 'none' });
      return;
    }
    setAliases({ kind: 'loading' });
    try {
      setAliases({ kind: 'listed', items: await api.Aliases(account.id) });
    } catch (failure) {
      if (failure instanceof BridgeError && marksSessionUnusable(failure.code)) setUnusable(true);
      setAliases({ kind: 'failed', text: failureText(failure, kListFailed) });
    }
  }, [api, account.id]);

  useEffect(() => {
    void load();
  }, [load]);

  const run = async (name: string, action: () => Promise<void>, done: string) => {
    setBusy(name);
    setError('');
    setNotice('');
    try {
      await action();
      changed();
      setNotice(done);
      await load();
      return true;
    } catch (failure) {
      failed(failure, kActionFailed);
      return false;
    } finally {
      setBusy('');
    }
  };

  const save = async () => {
    if (appleId.trim() === '' || cookieText.trim() === '') {
      setError('请填写 Apple 账户和 Cookie。');
      return;
    }
    const saved = await run('connect', () => api.Connect({ accountId: account.id, host, appleId: appleId.trim(), cookieText }),
      'iCloud 会话已验证并保存到本机。');
    if (saved) {
      setUnusable(false);
      setCookieText('');
    }
  };

  const change = (action: ICloudAction, anonymousId: string, newLabel: string) =>
    run(action, () => api.Change({ accountId: account.id, action, anonymousId, label: newLabel }),
      action === 'create' ? '隐藏地址已创建。' : action === 'deactivate' ? '隐藏地址已停用。' : '隐藏地址已恢复。');

  const create = async () => {
    if (labelLength(label) > kMaxLabel) {
      setError('备注不能超过 80 个字。');
      return;
    }
    if (await change('create', '', label.trim())) setLabel('');
  };

  const canChange = status?.configured === true && !unusable && busy === '';
  const visible = aliases.kind === 'listed' ? filterAliases(aliases.items, filter) : [];

  return (
    <div className="dialog-backdrop">
      <div className="dialog icloud-aliases" role="dialog" aria-modal="true" aria-labelledby="icloud-title"
        onKeyDown={(event) => event.key === 'Escape' && onClose()}>
        <header className="dialog-header">
          <h2 id="icloud-title">{t('隐藏邮件地址')}</h2>
          <button type="button" className="icon-button" onClick={onClose} title={t('关闭')} aria-label={t('关闭')}>
            <Icon name="close" />
          </button>
        </header>
        <div className="dialog-body">
          <p className="icloud-account">{account.email}</p>
          <form className="icloud-session" onSubmit={(event) => { event.preventDefault(); void save(); }}>
            <p className="icloud-session-state" data-configured={status?.configured ? 'true' : 'false'}>
              {status?.configured ? t('已保存本地会话：{email}', { email: status.appleId }) : t('尚未配置 iCloud 网页会话。')}
            </p>
            <label className="wizard-field">
              <span>{t('地区')}</span>
              <select name="icloud-host" value={host} onChange={(event) => setHost(event.target.value)}>
                {kRegions.map((region) => <option key={region.host} value={region.host}>{t(region.label)}</option>)}
              </select>
            </label>
            <label className="wizard-field">
              <span>{t('Apple 账户')}</span>
              <input name="icloud-apple-id" value={appleId} maxLength={kMaxAppleId} autoComplete="off" spellCheck={false}
                onChange={(event) => setAppleId(event.target.value)} />
            </label>
            <label className="wizard-field">
              <span>{t('Cookie（请求头或 JSON 对象）')}</span>
              <textarea name="icloud-cookies" value={cookieText} maxLength={kMaxCookieText} rows={3} autoComplete="off"
                spellCheck={false} onChange={(event) => setCookieText(event.target.value)} />
            </label>
            <div className="icloud-buttons">
              <button type="submit" className="primary-button" disabled={busy !== ''}>
                {t(busy === 'connect' ? '正在验证…' : '验证并保存到本机')}
              </button>
              <button type="button" className="secondary-button" disabled={busy !== '' || !status?.configured}
                onClick={() => void run('forget', () => api.Forget(account.id), '本地会话已清除。')}>
                {t('清除本地会话')}
              </button>
            </div>
          </form>
          <div className="icloud-create">
            <label className="wizard-field">
              <span>{t('备注（可选）')}</span>
              <input name="icloud-label" value={label} maxLength={kMaxLabel * 2} onChange={(event) => setLabel(event.target.value)} />
            </label>
            <button type="button" className="primary-button" disabled={!canChange} onClick={() => void create()}>
              {t(busy === 'create' ? '正在创建…' : '创建隐藏地址')}
            </button>
          </div>
          {error && <p className="wizard-error" role="alert">{t(error)}</p>}
          {notice && <p className="wizard-passed" role="status">{t(notice)}</p>}
          {aliases.kind === 'none' && <p className="icloud-empty">{t(kNoSession)}</p>}
          {aliases.kind === 'loading' && <p className="icloud-empty">{t('正在读取隐藏地址…')}</p>}
          {aliases.kind === 'failed' && <p className="wizard-error">{t(aliases.text)}</p>}
          {aliases.kind === 'listed' && (
            <>
              <input className="icloud-filter" name="icloud-filter" value={filter} placeholder={t('按地址或备注筛选')}
                onChange={(event) => { setFilter(event.target.value); setShown(kPageSize); }} />
              <ul className="icloud-alias-list">
                {visible.slice(0, shown).map((alias) => (
                  <li key={alias.anonymousId} className="icloud-alias" data-id={alias.anonymousId} data-active={alias.active ? 'true' : 'false'}>
                    <span className="icloud-alias-email">{alias.email}</span>
                    <span className="icloud-alias-label">{alias.label || t('无备注')}</span>
                    <span className="icloud-alias-state">{t(alias.active ? '使用中' : '已停用')}</span>
                    <button type="button" className="secondary-button" disabled={!canChange}
                      onClick={() => void change(alias.active ? 'deactivate' : 'reactivate', alias.anonymousId, '')}>
                      {t(alias.active ? '停用' : '恢复')}
                    </button>
                    <button type="button" className="link-button" onClick={() => onViewMail?.(alias.email)}>
                      {t('查看来信')}
                    </button>
                  </li>
                ))}
              </ul>
              {visible.length > shown && (
                <button type="button" className="link-button" onClick={() => setShown((n) => n + kPageSize)}>
                  {t('显示更多地址')}
                </button>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
