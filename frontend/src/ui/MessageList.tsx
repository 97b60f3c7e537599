// The message list of the current scope: its header with filters and order,
// the selection bar for batches, day groups, and paging on scroll.
import { type KeyboardEvent, type MouseEvent, useEffect, useRef } from 'react';
import { timeLabels } from '../mail/labels';
import type { ListScope } from '../mail/listing';
import { type Account, type Message, messageRef } from '../mail/types';
import { Icon } from './icons';
import { useI18n } from './i18n';
import { folderEntries } from './Sidebar';
import { timeText } from './timeText';
import type { BatchKind, WorkspaceState } from './useWorkspace';

export interface MessageListProps {
  workspace: WorkspaceState;
  accounts: readonly Account[];
  /** A draft opened with a double click or Enter goes back into the composer. */
  onResumeDraft?: (message: Message) => void;
}

const filters: ReadonlyArray<{ value: ListScope['filter']; label: string }> = [
  { value: 'all', label: '所有邮件' },
  { value: 'unread', label: '仅未读' },
  { value: 'attachments', label: '含附件' },
];

export function MessageList({ workspace, accounts, onResumeDraft }: MessageListProps) {
  const { t, language } = useI18n();
  const { scope, list, counts, checked, batch } = workspace;
  const scroller = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const now = new Date();

  const folderLabel = folderEntries.find((f) => f.folder === scope.folder)?.label ?? '全部收件箱';
  const account = accounts.find((a) => a.id === scope.accountId);
  // The unread count covers the folder and account only, so it shows only beside an unfiltered list.
  const unfiltered = scope.query === '' && scope.category === '' && scope.filter === 'all';

  const { loadMore, pagePhase } = workspace;
  useEffect(() => {
    const target = sentinel.current;
    if (!target || !list.hasMore || pagePhase !== 'idle' || typeof IntersectionObserver !== 'function') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) void loadMore();
      },
      { root: scroller.current, rootMargin: '240px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [list.hasMore, list.items.length, pagePhase, loadMore]);

  const refs = list.items.map(messageRef);

  const onRowClick = (event: MouseEvent, ref: string) => {
    if (event.ctrlKey || event.metaKey || event.shiftKey) {
      event.preventDefault();
      workspace.toggleChecked(ref, event.shiftKey);
      return;
    }
    workspace.open(ref);
  };

  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp' && event.key !== 'Home' && event.key !== 'End') return;
    if (refs.length === 0) return;
    event.preventDefault();
    const current = workspace.openRef ? refs.indexOf(workspace.openRef) : -1;
    let next = current;
    if (event.key === 'ArrowDown') next = Math.min(refs.length - 1, current + 1);
    if (event.key === 'ArrowUp') next = Math.max(0, current - 1);
    if (event.key === 'Home') next = 0;
    if (event.key === 'End') next = refs.length - 1;
    if (next !== current && next >= 0) {
      workspace.open(refs[next]);
      scroller.current?.querySelector<HTMLElement>(`[data-ref="${CSS.escape(refs[next])}"]`)?.focus();
    }
  };

  const selection = [...checked];
  const inTrashOrArchive = scope.folder === 'trash' || scope.folder === 'archive';
  const batchButton = (kind: BatchKind, icon: Parameters<typeof Icon>[0]['name'], label: string) => (
    <button
      type="button"
      className="icon-button"
      title={t(label)}
      aria-label={t(label)}
      disabled={batch !== null}
      onClick={() => void workspace.startBatch(kind, selection)}
    >
      <Icon name={icon} />
    </button>
  );

  let lastDay = '';

  return (
    <section className="list-pane" aria-label={t('邮件列表')}>
      <div className="list-header">
        <div className="list-title">
          <div className="list-heading">
          <h1>{t(folderLabel)}</h1>
          <span className="list-sub">
            {account ? `${account.name} · ` : ''}
            {t('共 {total} 封', { total: list.total })}
            {unfiltered && counts && counts.scopedUnread > 0 ? ` · ${t('{count} 封未读', { count: counts.scopedUnread })}` : ''}
          </span>
          </div>
          <button
            type="button"
            className="text-button order-button"
            onClick={() => workspace.setScope({ ascending: !scope.ascending })}
            title={t('切换排序')}
          >
            <Icon name="sort" size={14} />
            {scope.ascending ? t('最早优先') : t('最新优先')}
          </button>
        </div>
        {checked.size === 0 ? (
          <div className="list-toolbar">
            <div className="segmented" role="group" aria-label={t('筛选')}>
              {filters.map((f) => (
                <button
                  type="button"
                  key={f.value}
                  className={scope.filter === f.value ? 'active' : ''}
                  aria-pressed={scope.filter === f.value}
                  onClick={() => workspace.setScope({ filter: f.value })}
                >
                  {t(f.label)}
                </button>
              ))}
            </div>
            <button
              type="button"
              className="icon-button toolbar-end"
              onClick={() => void workspace.markAllRead()}
              title={t('全部标为已读')}
              aria-label={t('全部标为已读')}
            >
              <Icon name="checkAll" />
            </button>
          </div>
        ) : (
          <div className="list-toolbar selection-bar">
            {batch ? (
              <>
                <span className="selection-count">{t('正在处理 {done}/{total}', { done: batch.done, total: batch.total })}</span>
                <button type="button" className="text-button danger" onClick={workspace.cancelBatch}>
                  {t('取消剩余操作')}
                </button>
              </>
            ) : (
              <>
                <span className="selection-count">{t('已选择 {count} 封', { count: checked.size })}</span>
                {batchButton('read', 'read', '标为已读')}
                {batchButton('unread', 'unread', '标为未读')}
                {batchButton('star', 'star', '添加星标')}
                {inTrashOrArchive ? batchButton('inbox', 'restore', '移回收件箱') : batchButton('archive', 'archive', '归档')}
                {scope.folder !== 'trash' && batchButton('trash', 'trash', '删除')}
                <button type="button" className="text-button" onClick={workspace.checkAll}>
                  {t('全选')}
                </button>
                <button type="button" className="text-button" onClick={workspace.clearChecked}>
                  {t('取消选择')}
                </button>
              </>
            )}
          </div>
        )}
      </div>

      <div className="list-scroll" ref={scroller} role="listbox" aria-label={t('邮件')} aria-multiselectable="true" onKeyDown={onListKey}>
        {workspace.listPhase === 'loading' && list.items.length === 0 && <div className="list-state">{t('正在加载邮件…')}</div>}
        {workspace.listPhase === 'error' && (
          <div className="list-state error">
            <p>{t(workspace.listError)}</p>
            <button type="button" className="text-button" onClick={() => void workspace.refresh()}>
              {t('重试')}
            </button>
          </div>
        )}
        {workspace.listPhase === 'ready' && list.items.length === 0 && (
          <div className="list-state empty">
            <Icon name="inbox" size={28} />
            <p>{scope.query ? t('没有找到匹配的邮件') : t('这里还没有邮件')}</p>
          </div>
        )}
        {list.items.map((message) => {
          const ref = messageRef(message);
          const labels = timeLabels(message.receivedAt, now);
          const header = labels.day !== lastDay ? labels.day : '';
          lastDay = labels.day;
          const open = workspace.openRef === ref;
          const isChecked = checked.has(ref);
          return (
            <div key={ref} className="row-group">
              {header && <div className="day-header">{t(header)}</div>}
              <div
                role="option"
                tabIndex={open || (!workspace.openRef && ref === refs[0]) ? 0 : -1}
                aria-selected={open}
                data-ref={ref}
                className={`row${open ? ' open' : ''}${message.unread ? ' unread' : ''}${isChecked ? ' checked' : ''}`}
                onClick={(e) => onRowClick(e, ref)}
                onDoubleClick={() => message.folder === 'drafts' && onResumeDraft?.(message)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && message.folder === 'drafts' && onResumeDraft) onResumeDraft(message);
                  else if (e.key === 'Enter') workspace.open(ref);
                  if (e.key === ' ') {
                    e.preventDefault();
                    workspace.toggleChecked(ref, e.shiftKey);
                  }
                }}
              >
                <button
                  type="button"
                  className={`avatar avatar-${message.color}${isChecked ? ' is-checked' : ''}`}
                  aria-label={isChecked ? t('取消选择') : t('选择')}
                  aria-pressed={isChecked}
                  tabIndex={-1}
                  onClick={(e) => {
                    e.stopPropagation();
                    workspace.toggleChecked(ref, e.shiftKey);
                  }}
                >
                  <span className="avatar-letter">{message.initials}</span>
                  <span className="avatar-check" aria-hidden="true">
                    <Icon name="check" size={15} />
                  </span>
                </button>
                <div className="row-main">
                  <div className="row-top">
                    <span className="row-sender">{message.sender}</span>
                    <span className="row-time">{timeText(labels.time, language)}</span>
                  </div>
                  <div className="row-subject">
                    {message.unread && <span className="unread-dot" aria-label={t('未读')} />}
                    <span className="subject-text">{message.subject}</span>
                  </div>
                  <div className="row-bottom">
                    <span className="row-preview">{message.preview}</span>
                    <span className="row-marks">
                      {message.attachments && message.attachments.length > 0 && (
                        <span className="mark" title={t('含附件')}>
                          <Icon name="paperclip" size={13} />
                        </span>
                      )}
                      <button
                        type="button"
                        tabIndex={-1}
                        className={`star-button${message.starred ? ' on' : ''}`}
                        aria-label={message.starred ? t('取消星标') : t('添加星标')}
                        aria-pressed={message.starred}
                        title={message.starred ? t('取消星标') : t('添加星标')}
                        onClick={(e) => {
                          e.stopPropagation();
                          void workspace.change(message, { starred: !message.starred });
                        }}
                      >
                        <Icon name="star" size={14} filled={message.starred} />
                      </button>
                    </span>
                  </div>
                </div>
              </div>
            </div>
          );
        })}
        {list.hasMore && <div ref={sentinel} className="list-sentinel" />}
        {workspace.pagePhase === 'loading' && <div className="list-state small">{t('正在加载更多…')}</div>}
        {workspace.pagePhase === 'error' && (
          <button type="button" className="list-retry" onClick={() => void workspace.loadMore()}>
            {t('加载失败，点击重试')}
          </button>
        )}
      </div>
    </section>
  );
}
