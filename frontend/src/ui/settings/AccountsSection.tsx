// Account settings: each account with its state and last synchronisation;
// a connected one syncs, is renamed or disconnected, a disconnected one is
// connected again through the wizard. Every action reads the list again.
import { useState } from 'react';
import type { AccountManagerApi } from '../../bridge/accountManager';
import { failureText } from '../../bridge/errors';
import type { SyncStatus } from '../../bridge/synchronization';
import type { Account } from '../../mail/types';
import { codePoints } from '../../composer/draft';
import { useI18n } from '../i18n';
import { kFirstSyncNote, kSkippedSuffix, localTime, skippedOf } from './model';

export const kMaxAccountName = 40;
export const kDisconnectNote = '断开连接会移除授权信息，已保存的本地邮件仍可阅读。';
const kActionFailed = '账户操作失败。';

export interface AccountsSectionProps {
  accounts: readonly Account[];
  manager: AccountManagerApi;
  states: readonly SyncStatus[];
  onSync: (accountId: string) => void;
  onReconnect: (account: Account) => void;
  /** Reads the accounts again after an action. */
  refresh: () => Promise<unknown>;
  /** Opens an iCloud account's hidden addresses; absent until that dialog exists. */
  onManageAliases?: (account: Account) => void;
}

type Editing = { kind: 'rename'; id: string; name: string } | { kind: 'disconnect'; id: string } | null;

const kAliasesUnavailable = '隐藏邮件地址管理将在后续版本提供。';

export function AccountsSection(props: AccountsSectionProps) {
  const { t } = useI18n();
  const [editing, setEditing] = useState<Editing>(null);
  const [busy, setBusy] = useState('');
  const [error, setError] = useState<{ id: string; text: string } | null>(null);

  const act = async (id: string, action: () => Promise<void>) => {
    setBusy(id);
    setError(null);
    try {
      await action();
      setEditing(null);
    } catch (failure) {
      setError({ id, text: failureText(failure, kActionFailed) });
    } finally {
      await props.refresh().catch(() => undefined);
      setBusy('');
    }
  };

  if (props.accounts.length === 0) {
    return <p className="settings-empty">{t('还没有邮箱账户。')}</p>;
  }

  return (
    <ul className="settings-accounts">
      {props.accounts.map((account) => {
        const connected = account.status === 'connected';
        const synced = localTime(account.lastSyncedAt);
        const skipped = skippedOf(props.states, account.id);
        const mine = editing?.id === account.id ? editing : null;
        const running = props.states.some((s) => s.accountId === account.id && s.running);
        return (
          <li key={account.id} className="settings-account" data-account={account.id}>
            <div className="settings-account-head">
              <div className="settings-account-names">
                <span className="settings-account-name">{account.name || account.email}</span>
                <span className="settings-account-email">{account.email}</span>
              </div>
              <span className={`settings-account-state${connected ? ' connected' : ''}`}>{t(connected ? '已连接' : '已断开')}</span>
            </div>
            <p className="settings-account-line">
              {synced ? `${t('最近同步：')}${synced}` : t(kFirstSyncNote)}
            </p>
            {skipped > 0 && (
              <p className="settings-account-line">
                {skipped}
                {t(kSkippedSuffix)}
              </p>
            )}
            {mine?.kind === 'rename' ? (
              <form className="settings-account-edit" onSubmit={(event) => {
                event.preventDefault();
                if (codePoints(mine.name.trim()) > kMaxAccountName) {
                  setError({ id: account.id, text: '账户名称不能超过 40 个字。' });
                  return;
                }
                void act(account.id, () => props.manager.Rename(account.id, mine.name.trim()));
              }}>
                <input name="accountName" aria-label={t('账户名称')} value={mine.name} maxLength={kMaxAccountName} autoFocus
                  onChange={(event) => setEditing({ ...mine, name: event.target.value })} />
                <button type="submit" className="primary-button" disabled={busy !== ''}>{t('保存')}</button>
                <button type="button" className="secondary-button" disabled={busy !== ''} onClick={() => setEditing(null)}>{t('取消')}</button>
              </form>
            ) : mine?.kind === 'disconnect' ? (
              <div className="settings-account-confirm" role="group" aria-label={t('断开连接')}>
                <p>{t(kDisconnectNote)}</p>
                <button type="button" className="primary-button danger" disabled={busy !== ''}
                  onClick={() => void act(account.id, () => props.manager.Disconnect(account.id))}>
                  {t('确认断开')}
                </button>
                <button type="button" className="secondary-button" disabled={busy !== ''} onClick={() => setEditing(null)}>{t('取消')}</button>
              </div>
            ) : (
              <div className="settings-account-actions">
                {connected ? (
                  <>
                    <button type="button" className="secondary-button" disabled={running || busy !== ''} onClick={() => props.onSync(account.id)}>
                      {t(running ? '正在同步…' : '立即同步')}
                    </button>
                    <button type="button" className="secondary-button" disabled={busy !== ''}
                      onClick={() => { setError(null); setEditing({ kind: 'rename', id: account.id, name: account.name }); }}>
                      {t('重命名')}
                    </button>
                    <button type="button" className="secondary-button" disabled={busy !== ''}
                      onClick={() => { setError(null); setEditing({ kind: 'disconnect', id: account.id }); }}>
                      {t('断开连接')}
                    </button>
                    {account.provider === 'icloud' && (
                      <button type="button" className="secondary-button" disabled={busy !== ''}
                        onClick={() => {
                          if (props.onManageAliases) props.onManageAliases(account);
                          else setError({ id: account.id, text: kAliasesUnavailable });
                        }}>
                        {t('管理隐藏邮件地址')}
                      </button>
                    )}
                  </>
                ) : (
                  <button type="button" className="secondary-button" disabled={busy !== ''} onClick={() => props.onReconnect(account)}>
                    {t('重新连接')}
                  </button>
                )}
              </div>
            )}
            {error?.id === account.id && <p className="settings-error" role="alert">{t(error.text)}</p>}
          </li>
        );
      })}
    </ul>
  );
}
