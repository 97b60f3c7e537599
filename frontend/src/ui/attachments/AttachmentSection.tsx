// The open message's attachments: its display lines until the user opens the
// section, then the stored files with download, open, save-as and progress.
import { fileKind, kindClass } from '../../attachments/kind';
import { progressShare, progressText } from '../../attachments/jobs';
import { sizeText } from '../../composer/draft';
import type { AttachmentLine } from '../../mail/types';
import { Icon } from '../icons';
import { useI18n } from '../i18n';
import type { AttachmentsState } from './useAttachments';

export interface AttachmentSectionProps {
  lines: readonly AttachmentLine[];
  /** The files of the open message; null where attachments need the local mail service. */
  attachments: AttachmentsState | null;
  unavailableReason: string;
  onUnavailable: () => void;
}

export function AttachmentSection({ lines, attachments, unavailableReason, onUnavailable }: AttachmentSectionProps) {
  const { t } = useI18n();
  const view = attachments?.view;
  const heading = (
    <div className="attachments-title">
      <Icon name="paperclip" size={14} />
      {t('{count} 个附件', { count: view?.open && view.phase === 'ready' ? view.files.length : lines.length })}
      {attachments && !view?.open && (
        <button type="button" className="text-button" onClick={attachments.show}>
          {t('查看附件')}
        </button>
      )}
    </div>
  );

  if (!attachments || !view?.open) {
    return (
      <div className="attachments" aria-label={t('附件')}>
        {heading}
        <div className="attachment-list">
          {lines.map((file, index) => {
            const kind = fileKind(file.name);
            return (
              <span className="attachment-slot" key={`${file.name}-${index}`} title={attachments ? file.name : t(unavailableReason)}>
                <button type="button" className="attachment" onClick={attachments ? attachments.show : onUnavailable} disabled={!attachments}>
                  <span className={`file-type ${kindClass(kind)}`}>{kind}</span>
                  <span className="file-text">
                    <span className="file-name">{file.name}</span>
                    <span className="file-size">{file.size}</span>
                  </span>
                </button>
              </span>
            );
          })}
        </div>
      </div>
    );
  }

  const busy = view.job?.status.running === true;
  return (
    <div className="attachments open" aria-label={t('附件')}>
      {heading}
      {view.phase === 'loading' && <p className="body-note">{t('正在读取附件…')}</p>}
      {view.error && (
        <div className="body-error">
          <Icon name="alert" />
          <span>{t(view.error)}</span>
          <button type="button" className="text-button" onClick={attachments.show}>
            {t('重试')}
          </button>
        </div>
      )}
      <ul className="attachment-files">
        {view.files.map((file) => {
          const kind = fileKind(file.name);
          const job = view.job?.fileId === file.id ? view.job : null;
          const reason = busy && !job ? '请等待当前附件操作完成。' : '';
          const button = (label: string, onClick: () => void) => (
            <span className="tool-slot" title={reason ? t(reason) : undefined}>
              <button type="button" className="text-button" onClick={onClick} disabled={busy}>
                {t(label)}
              </button>
            </span>
          );
          return (
            <li key={file.id} className="attachment-file">
              <span className={`file-type ${kindClass(kind)}`}>{kind}</span>
              <span className="file-text">
                <span className="file-name" title={file.name}>{file.name}</span>
                <span className="file-size">
                  {file.cached ? sizeText(file.bytes) : `${t('约 ')}${sizeText(file.bytes)}`}
                  {file.cached && <span className="tag quiet">{t('已下载')}</span>}
                </span>
              </span>
              <span className="attachment-actions">
                {file.cached
                  ? button('打开', () => attachments.openFile(file))
                  : button(view.failed.has(file.id) ? '重试下载' : '下载', () => attachments.download(file))}
                {button('另存为', () => attachments.saveAs(file))}
              </span>
              {job && job.status.running && (
                <span className="attachment-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100}
                  aria-valuenow={Math.round(progressShare(job.status) * 100)} aria-label={t(job.kind === 'save' ? '另存为' : '下载')}>
                  <span className="progress-track">
                    <span className="progress-fill" style={{ width: `${progressShare(job.status) * 100}%` }} />
                  </span>
                  <span className="progress-text">{t(progressText(job.status))}</span>
                  <button type="button" className="text-button danger" onClick={attachments.cancel}>
                    {t('取消')}
                  </button>
                </span>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
