// The left column: writing, the folders with their counts, the accounts with
// their unread numbers, the categories, and the synchronisation line.
import { translatePieces } from '../i18n/translate';
import type { ListScope } from '../mail/listing';
import type { Account, Counts, ListFolder } from '../mail/types';
import { Icon, type IconName } from './icons';
import { useI18n } from './i18n';
import type { SyncLine } from './sync/syncLine';

export const folderEntries: ReadonlyArray<{ folder: ListFolder; label: string; icon: IconName }> = [
  { folder: 'inbox', label: '全部收件箱', icon: 'inbox' },
  { folder: 'starred', label: '星标邮件', icon: 'star' },
  { folder: 'sent', label: '已发送', icon: 'send' },
  { folder: 'drafts', label: '草稿箱', icon: 'draft' },
  { folder: 'archive', label: '归档', icon: 'archive' },
  { folder: 'trash', label: '已删除', icon: 'trash' },
];

export const categoryEntries = ['全部', '工作', '生活', '订阅'] as const;

export interface SidebarProps {
  scope: ListScope;
  counts: Counts | null;
  accounts: readonly Account[];
  onScope: (patch: Partial<ListScope>) => void;
  onCompose: () => void;
  onAddAccount: () => void;
  onSync: () => void;
  featuresDisabled: boolean;
  /** Adding an account is offered even while the other features wait. */
  canAddAccount?: boolean;
  syncLine: SyncLine;
  /** Why automatic synchronisation could not start, as the back end says it. */
  syncNote?: string;
  syncRunning?: boolean;
  /** Why the sync button cannot be used; absent when it can. */
  syncUnavailable?: string;
  onCancelSync?: () => void;
}

function folderBadge(folder: ListFolder, counts: Counts | null): { value: number; strong: boolean } | null {
  if (!counts) return null;
  if (folder === 'inbox') return counts.inboxUnread > 0 ? { value: counts.inboxUnread, strong: true } : null;
  if (folder === 'starred' || folder === 'drafts') {
    const value = counts.folders[folder] ?? 0;
    return value > 0 ? { value, strong: false } : null;
  }
  return null;
}

export function providerLabel(provider: string): string {
  const labels: Record<string, string> = {
    gmail: 'Gmail', outlook: 'Outlook', microsoft: 'Microsoft', qq: 'QQ', netease: 'NetEase', icloud: 'iCloud',
    yandex: 'Yandex', naver: 'Naver', kakao: 'Kakao', linuxdo: 'linux.do', custom: 'IMAP', quorvel: 'Quorvel',
  };
  return labels[provider] ?? provider;
}

export function Sidebar(props: SidebarProps) {
  const { t, language } = useI18n();
  const { scope, counts } = props;
  const category = scope.category === '' ? '全部' : scope.category;

  return (
    <nav className="sidebar" aria-label={t('邮箱导航')}>
      <button type="button" className="compose-button" onClick={props.onCompose}>
        <Icon name="compose" />
        <span>{t('写邮件')}</span>
        <kbd>Ctrl N</kbd>
      </button>

      <div className="nav-scroll">
        <ul className="nav-list">
          {folderEntries.map((entry) => {
            const badge = folderBadge(entry.folder, counts);
            const active = scope.folder === entry.folder;
            return (
              <li key={entry.folder}>
                <button
                  type="button"
                  className={`nav-item${active ? ' active' : ''}`}
                  aria-current={active ? 'page' : undefined}
                  onClick={() => props.onScope({ folder: entry.folder })}
                >
                  <Icon name={entry.icon} />
                  <span className="nav-label">{t(entry.label)}</span>
                  {badge && <span className={badge.strong ? 'badge strong' : 'badge'}>{badge.value}</span>}
                </button>
              </li>
            );
          })}
        </ul>

        <h2 className="nav-heading">{t('邮箱账户')}</h2>
        <ul className="nav-list">
          <li>
            <button
              type="button"
              className={`nav-item${scope.accountId === '' ? ' active' : ''}`}
              aria-current={scope.accountId === '' ? 'true' : undefined}
              onClick={() => props.onScope({ accountId: '' })}
            >
              <Icon name="accounts" />
              <span className="nav-label">{t('全部账户')}</span>
            </button>
          </li>
          {props.accounts.map((account) => {
            const unread = counts?.accountUnread[account.id] ?? 0;
            const active = scope.accountId === account.id;
            return (
              <li key={account.id}>
                <button
                  type="button"
                  className={`nav-item account${active ? ' active' : ''}`}
                  aria-current={active ? 'true' : undefined}
                  title={account.email}
                  onClick={() => props.onScope({ accountId: active ? '' : account.id })}
                >
                  <span className={`provider-dot provider-${account.provider}`} aria-hidden="true">
                    {providerLabel(account.provider).charAt(0)}
                  </span>
                  <span className="nav-label account-text">
                    <span className="account-name">{account.name}</span>
                    <span className="account-sub">{account.subtitle ? t(account.subtitle) : account.email}</span>
                  </span>
                  {unread > 0 && <span className="badge strong">{unread}</span>}
                </button>
              </li>
            );
          })}
        </ul>

        <h2 className="nav-heading">{t('分类')}</h2>
        <div className="category-chips" role="group" aria-label={t('分类')}>
          {categoryEntries.map((value) => {
            const n = value === '全部' ? counts?.scopedTotal : counts?.categories[value];
            const active = category === value;
            return (
              <button
                type="button"
                key={value}
                className={`chip${active ? ' active' : ''}`}
                aria-pressed={active}
                onClick={() => props.onScope({ category: value === '全部' ? '' : value })}
              >
                {t(value)}
                <span className="chip-count">{n ?? 0}</span>
              </button>
            );
          })}
        </div>
      </div>

      <div className="sidebar-footer">
        <span title={props.featuresDisabled && !props.canAddAccount ? t('请在设置的账户页中添加邮箱。') : undefined}>
          <button type="button" className="ghost-button" onClick={props.onAddAccount}
            disabled={props.featuresDisabled && !props.canAddAccount}>
            <Icon name="plus" />
            <span>{t('添加邮箱')}</span>
          </button>
        </span>
        <div className="sync-line">
          <span title={t(props.syncUnavailable ?? (props.syncRunning ? '取消同步' : '同步邮件'))}>
            <button
              type="button"
              className={`icon-button small${props.syncRunning ? ' spinning' : ''}`}
              onClick={props.syncRunning ? props.onCancelSync : props.onSync}
              disabled={props.syncUnavailable !== undefined}
              aria-label={t(props.syncRunning ? '取消同步' : '同步邮件')}
            >
              <Icon name="sync" size={14} />
            </button>
          </span>
          <span className="sync-text" role="status">
            {'pieces' in props.syncLine
              ? translatePieces(props.syncLine.pieces, language)
              : t(props.syncLine.text, props.syncLine.params)}
            {props.syncNote && <span className="sync-note">{props.syncNote}</span>}
          </span>
        </div>
      </div>
    </nav>
  );
}
