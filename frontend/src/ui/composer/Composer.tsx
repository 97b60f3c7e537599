// The composer dialog: sending account, recipients, subject, body with its
// running count, attachments against their limits, and the draft's status.
import { useEffect, useRef } from 'react';
import { fileKind, kindClass } from '../../attachments/kind';
import {
  clip, codePoints, editableState, kLockedNotice, kMaxAddressText, kMaxAttachmentBytes, kMaxAttachments, kMaxBody,
  kMaxSubject, kSentNotice, sizeText,
} from '../../composer/draft';
import type { Account } from '../../mail/types';
import { Icon } from '../icons';
import { useI18n } from '../i18n';
import { providerLabel } from '../Sidebar';
import { canSend, type ComposerState, type ComposerView } from './useComposer';

export interface ComposerProps {
  composer: ComposerState;
  view: ComposerView;
  accounts: readonly Account[];
  /** Attaching needs the Files object; false in the preview modes. */
  canAttach: boolean;
}

function statusOf(view: ComposerView): { text: string; params?: Record<string, string | number> } | null {
  if (view.state === 'sending' || view.state === 'uncertain') return { text: kLockedNotice };
  if (view.state === 'sent') return { text: kSentNotice };
  return view.status;
}

export function Composer({ composer, view, accounts, canAttach }: ComposerProps) {
  const { t } = useI18n();
  const { draft } = view;
  const locked = !editableState(view.state);
  const sending = view.busy === 'sending';
  const readOnly = locked || sending;
  const account = accounts.find((a) => a.id === draft.accountId);
  const relay = account?.provider === 'quorvel';
  const senders = accounts.filter(canSend);
  const fixedSender = draft.revision > 0 || draft.replyId !== '';
  const files = view.files;
  const totalBytes = files.reduce((sum, f) => sum + Math.max(0, f.bytes), 0);
  const fileCount = (draft.attachmentIds ?? []).length;
  const full = fileCount >= kMaxAttachments;
  const status = statusOf(view);
  const bodyLength = codePoints(draft.body);
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    first.current?.focus();
  }, [draft.id]);

  const attachReason = !canAttach
    ? '附件需要连接本机邮件服务。'
    : locked
      ? kLockedNotice
      : full
        ? '最多添加 10 个附件。'
        : view.busy === 'attaching'
          ? '正在添加附件…'
          : '';
  const sendReason = locked ? kLockedNotice : sending ? '正在发送…' : view.busy === 'attaching' ? '正在添加附件…' : '';

  return (
    <div className="dialog-backdrop">
      <div
        className="dialog composer"
        role="dialog"
        aria-modal="true"
        aria-labelledby="composer-title"
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.stopPropagation();
            void composer.close();
          }
        }}
      >
        <header className="dialog-header">
          <h2 id="composer-title">{t(view.resumed ? '继续写信' : '写一封邮件')}</h2>
          <button
            type="button"
            className="icon-button"
            onClick={() => void composer.close()}
            disabled={view.busy !== null}
            title={t(view.busy !== null ? '请等待当前操作完成。' : '关闭')}
            aria-label={t('关闭')}
          >
            <Icon name="close" />
          </button>
        </header>

        <div className="dialog-body composer-form">
          <label className="field-row">
            <span className="field-label">{t('发件人')}</span>
            <select
              value={draft.accountId}
              disabled={readOnly || fixedSender}
              title={fixedSender ? t('草稿已保存，发件邮箱不能再更改。') : undefined}
              onChange={(event) => composer.edit({ accountId: event.target.value })}
            >
              {senders.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.email} · {providerLabel(a.provider)}
                </option>
              ))}
            </select>
          </label>
          <label className="field-row">
            <span className="field-label">{t('收件人')}</span>
            <input
              ref={first}
              type="text"
              value={draft.to}
              readOnly={readOnly}
              placeholder={t('多个地址用英文逗号分隔；可从侧栏选择发件邮箱后写信。')}
              onChange={(event) => composer.edit({ to: clip(event.target.value, kMaxAddressText) })}
            />
          </label>
          {!relay && (
            <>
              <label className="field-row">
                <span className="field-label">{t('抄送')}</span>
                <input
                  type="text"
                  value={draft.cc}
                  readOnly={readOnly}
                  onChange={(event) => composer.edit({ cc: clip(event.target.value, kMaxAddressText) })}
                />
              </label>
              <label className="field-row">
                <span className="field-label">{t('密送')}</span>
                <input
                  type="text"
                  value={draft.bcc}
                  readOnly={readOnly}
                  onChange={(event) => composer.edit({ bcc: clip(event.target.value, kMaxAddressText) })}
                />
              </label>
            </>
          )}
          <label className="field-row">
            <span className="field-label">{t('主题')}</span>
            <input
              type="text"
              value={draft.subject}
              readOnly={readOnly}
              onChange={(event) => composer.edit({ subject: clip(event.target.value, kMaxSubject) })}
            />
          </label>
          <textarea
            className="composer-body"
            aria-label={t('正文')}
            value={draft.body}
            readOnly={readOnly}
            onChange={(event) => composer.edit({ body: clip(event.target.value, kMaxBody) })}
          />
          <div className="composer-counter">
            {bodyLength} / {kMaxBody}
          </div>
          {relay ? (
            <p className="composer-note">
              {t('中继邮箱只支持纯文本邮件和回复，不能添加抄送、密送或附件；中继服务接收不代表最终送达。')}
            </p>
          ) : (
            <div className="composer-files" aria-label={t('附件')}>
              <div className="composer-files-head">
                <span>
                  {t('附件')} {fileCount}/{kMaxAttachments} · {sizeText(totalBytes)} / {sizeText(kMaxAttachmentBytes)}
                </span>
                <span title={attachReason ? t(attachReason) : undefined}>
                  <button
                    type="button"
                    className="text-button"
                    onClick={() => void composer.attach()}
                    disabled={attachReason !== ''}
                  >
                    <Icon name="paperclip" size={14} />
                    {t('添加附件')}
                  </button>
                </span>
              </div>
              {files.length > 0 && (
                <ul className="composer-file-list">
                  {files.map((file) => {
                    const kind = fileKind(file.name);
                    return (
                      <li key={file.id} className="composer-file">
                        <span className={`file-type ${kindClass(kind)}`}>{kind}</span>
                        <span className="file-name" title={file.name}>{file.name}</span>
                        <span className="file-size">{sizeText(file.bytes)}</span>
                        <button
                          type="button"
                          className="icon-button small"
                          onClick={() => composer.detach(file.id)}
                          disabled={readOnly}
                          title={t(readOnly ? kLockedNotice : '移除附件')}
                          aria-label={t('移除附件')}
                        >
                          <Icon name="close" size={12} />
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          )}
        </div>

        <footer className="dialog-footer">
          <div className="composer-status" role="status">
            {view.error && <span className="composer-error">{t(view.error)}</span>}
            {status && (!view.error || locked) && (
              <span className={locked ? 'composer-locked' : undefined}>{t(status.text, status.params)}</span>
            )}
          </div>
          <button type="button" className="secondary-button" onClick={() => void composer.saveNow()} disabled={view.busy !== null}>
            {t(locked ? '关闭' : '保存草稿')}
          </button>
          <span title={sendReason ? t(sendReason) : undefined}>
            <button type="button" className="primary-button" onClick={() => void composer.send()} disabled={sendReason !== ''}>
              <Icon name="send" size={14} />
              {t(sending ? '正在发送…' : '发送')}
            </button>
          </span>
        </footer>
      </div>
    </div>
  );
}
