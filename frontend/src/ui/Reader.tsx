// The reading pane: the open message's actions, its header, attachment
// lines and body, as paragraphs or as sanitised HTML in its own frame.
import { lazy, Suspense } from 'react';
import type { MailboxApi } from '../bridge/objects';
import { AttachmentSection } from './attachments/AttachmentSection';
import type { AttachmentsState } from './attachments/useAttachments';
import type { CompletionPhase } from './useContentCompletion';
import { fullTime } from '../mail/labels';
import { type Account, type Message, messageRef } from '../mail/types';
import type { ImageCache } from '../reader/imageLoader';
import { Icon, type IconName } from './icons';
import { useI18n } from './i18n';
import { providerLabel } from './Sidebar';
import type { FlagChange, WorkspaceState } from './useWorkspace';

export interface ReaderProps {
  workspace: WorkspaceState;
  accounts: readonly Account[];
  mailbox: MailboxApi;
  remoteImages: boolean;
  /** Raised to load the open message's missing remote images again. */
  imageRetry?: number;
  imageCache: ImageCache;
  onReply: (message: Message) => void;
  /** A reply or draft is being prepared for the composer. */
  preparing: boolean;
  onForward: (message: Message) => void;
  onResumeDraft: (message: Message) => void;
  /** Completion of a message stored in the older form. */
  completion: { phase: CompletionPhase; retry: () => void };
  /** The open message's files; null where attachments need the local mail service. */
  attachments: AttachmentsState | null;
  onFeatureUnavailable: () => void;
  onOpenLink: (address: string) => void;
  onToggleRemoteImages: () => void;
}

// The HTML reader (sanitiser, frame document) is not needed to show the list: it loads
// after the first frame (see preloadMailFrame) or when an HTML message is opened.
const loadMailFrame = () => import('../reader/MailFrame');
const MailFrame = lazy(async () => ({ default: (await loadMailFrame()).MailFrame }));

/** Fetches the HTML reader ahead of need, once the first list is on screen. */
export function preloadMailFrame(): void {
  void loadMailFrame().catch(() => undefined);
}

const kAttachmentsLater = '附件下载需要连接本机邮件服务后使用。';

const folderNames: Record<string, string> = {
  inbox: '收件箱', sent: '已发送', drafts: '草稿箱', archive: '归档', trash: '已删除',
};

export function Reader(props: ReaderProps) {
  const { t } = useI18n();
  const { workspace } = props;
  const content = workspace.openContent;
  const listed = workspace.list.items.find((m) => messageRef(m) === workspace.openRef);
  // Flags change after the body was read; the list holds their latest values.
  const shown: Message | null = content ? (listed ? { ...content, ...flagsOf(listed) } : content) : listed ?? null;

  if (!workspace.openRef || (!shown && workspace.bodyPhase !== 'loading')) {
    return (
      <section className="reader-pane empty" aria-label={t('阅读区')}>
        <div className="reader-empty">
          <Icon name="mail" size={36} />
          <p>{t('选择一封邮件开始阅读')}</p>
        </div>
      </section>
    );
  }
  if (!shown) {
    return (
      <section className="reader-pane" aria-label={t('阅读区')}>
        <div className="reader-loading">{t('正在打开邮件…')}</div>
      </section>
    );
  }

  const account = props.accounts.find((a) => a.id === shown.accountId);
  const change = (patch: FlagChange) => void workspace.change(shown, patch);
  const inTrash = shown.folder === 'trash';
  const movable = shown.folder === 'inbox' || shown.folder === 'archive' || shown.folder === 'trash';
  const action = (
    icon: IconName,
    label: string,
    onClick: () => void,
    options: { on?: boolean; disabled?: boolean; reason?: string } = {},
  ) => (
    // A disabled button receives no pointer events: the wrapper carries why.
    <span className="tool-slot" title={options.disabled && options.reason ? t(options.reason) : t(label)}>
      <button
        type="button"
        className={`tool-button${options.on ? ' on' : ''}`}
        onClick={onClick}
        disabled={options.disabled}
        aria-label={t(label)}
        aria-pressed={options.on === undefined ? undefined : options.on}
      >
        <Icon name={icon} filled={icon === 'star' && options.on} />
      </button>
    </span>
  );
  const isDraft = shown.folder === 'drafts';
  // Mail written here carries its recipients where received mail carries its sender's address.
  const written = isDraft || shown.folder === 'sent';

  return (
    <section className="reader-pane" aria-label={t('阅读区')}>
      <div className="reader-toolbar">
        <div className="tool-group">
          {isDraft ? (
            action('compose', '继续写信', () => props.onResumeDraft(shown))
          ) : (
            <>
              {action('reply', '回复', () => props.onReply(content ?? shown), {
                disabled: props.preparing,
                reason: '正在准备回复…',
              })}
              {action('forward', '转发', () => props.onForward(content ?? shown), {
                disabled: !content || props.preparing,
                reason: props.preparing ? '正在准备回复…' : '正文加载后才能转发。',
              })}
            </>
          )}
        </div>
        <div className="tool-group">
          {movable && shown.folder !== 'archive' && action('archive', '归档', () => change({ folder: 'archive' }))}
          {movable && shown.folder !== 'inbox' && action('restore', '移回收件箱', () => change({ folder: 'inbox' }))}
          {movable && !inTrash && action('trash', '删除', () => change({ folder: 'trash' }))}
          {action(shown.unread ? 'read' : 'unread', shown.unread ? '标为已读' : '标为未读', () => change({ unread: !shown.unread }))}
          {action('star', shown.starred ? '取消星标' : '添加星标', () => change({ starred: !shown.starred }), { on: shown.starred })}
        </div>
        {content && content.htmlBody !== '' && (
          <div className="tool-group end">
            {action('image', props.remoteImages ? '关闭远程图片' : '显示远程图片', props.onToggleRemoteImages, {
              on: props.remoteImages,
            })}
          </div>
        )}
      </div>

      <div className="reader-scroll">
        <article className="message">
          <header className="message-header">
            <h2 className="message-subject">{shown.subject}</h2>
            <div className="message-tags">
              {shown.category && <span className="tag">{t(shown.category)}</span>}
              <span className="tag quiet">{t(folderNames[shown.folder] ?? shown.folder)}</span>
              {shown.starred && <span className="tag star">{t('星标')}</span>}
            </div>
            <div className="message-from">
              <span className={`avatar large avatar-${shown.color}`} aria-hidden="true">
                <span className="avatar-letter">{shown.initials}</span>
              </span>
              <div className="from-text">
                <div className="from-line">
                  <span className="from-name">{shown.sender}</span>
                  {!written && <span className="from-address">&lt;{shown.address}&gt;</span>}
                </div>
                <div className="to-line">
                  {written && shown.address !== '' && <span>{t('收件人')}：{shown.address}</span>}
                  {!written && shown.recipients && shown.recipients.length > 0 && (
                    <span>{t('收件人')}：{shown.recipients.join('、')}</span>
                  )}
                  {account && (
                    <span className="to-account">
                      {t('收件邮箱：{email}', { email: account.email })}
                      <span className="provider-name">{providerLabel(account.provider)}</span>
                    </span>
                  )}
                </div>
              </div>
              <time className="message-time" dateTime={shown.receivedAt}>
                {fullTime(shown.receivedAt)}
              </time>
            </div>
          </header>

          {shown.attachments && shown.attachments.length > 0 && (
            <AttachmentSection
              lines={shown.attachments}
              attachments={props.attachments}
              unavailableReason={kAttachmentsLater}
              onUnavailable={props.onFeatureUnavailable}
            />
          )}

          {props.completion.phase === 'running' && <p className="body-note">{t('正在补全原邮件的图片和排版…')}</p>}
          {props.completion.phase === 'failed' && (
            <div className="body-error">
              <Icon name="alert" />
              <span>{t('原邮件图文暂时未能补全，可以检查网络或账户连接后重试。')}</span>
              <button type="button" className="text-button" onClick={props.completion.retry}>
                {t('重新加载图文')}
              </button>
            </div>
          )}

          <div className="message-body">
            {workspace.bodyPhase === 'loading' && <p className="body-note">{t('正在加载正文…')}</p>}
            {workspace.bodyPhase === 'error' && (
              <div className="body-error">
                <Icon name="alert" />
                <span>{t('邮件正文加载失败，请重新选择邮件重试。')}</span>
                <button type="button" className="text-button" onClick={workspace.reopen}>
                  {t('重试')}
                </button>
              </div>
            )}
            {content && workspace.bodyPhase === 'ready' && content.htmlBody !== '' && (
              <Suspense fallback={<p className="body-note">{t('正在加载正文…')}</p>}>
                <MailFrame
                  message={content}
                  mailbox={props.mailbox}
                  remoteImages={props.remoteImages}
                  retry={props.imageRetry ?? 0}
                  cache={props.imageCache}
                  title={t('邮件正文')}
                  onOpenLink={props.onOpenLink}
                />
              </Suspense>
            )}
            {content && workspace.bodyPhase === 'ready' && content.htmlBody === '' && (
              <div className="plain-body">
                {(content.body ?? []).map((paragraph, index) => (
                  <p key={index}>{paragraph}</p>
                ))}
              </div>
            )}
          </div>
        </article>
      </div>
    </section>
  );
}

function flagsOf(m: Message): Pick<Message, 'unread' | 'starred' | 'folder'> {
  return { unread: m.unread, starred: m.starred, folder: m.folder };
}
