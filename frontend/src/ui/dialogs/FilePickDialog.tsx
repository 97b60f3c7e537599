// Choosing local files in the page when the back end asks for them over the
// HTTP bridge: the files are uploaded to the dialog that asked.
import { useRef, useState } from 'react';
import { sizeText } from '../../composer/draft';
import { useI18n } from '../i18n';
import type { HttpDialogsState } from './useHttpDialogs';

export function FilePickDialog({ dialogs }: { dialogs: HttpDialogsState }) {
  const { t } = useI18n();
  const [files, setFiles] = useState<File[]>([]);
  const input = useRef<HTMLInputElement>(null);
  if (!dialogs.picking) return null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog small" role="dialog" aria-modal="true" aria-labelledby="pick-title"
        onKeyDown={(event) => event.key === 'Escape' && dialogs.dismiss()}>
        <header className="dialog-header">
          <h2 id="pick-title">{t(dialogs.picking.title || '添加邮件附件')}</h2>
        </header>
        <div className="dialog-body">
          <input ref={input} type="file" multiple aria-label={t('选择文件')}
            onChange={(event) => setFiles([...(event.target.files ?? [])])} />
          <ul className="composer-file-list">
            {files.map((file, index) => (
              <li key={`${file.name}-${index}`} className="pick-file">
                <span className="file-name">{file.name}</span>
                <span className="file-size">{sizeText(file.size)}</span>
              </li>
            ))}
          </ul>
        </div>
        <footer className="dialog-footer">
          <span className="composer-status" />
          <button type="button" className="secondary-button" onClick={dialogs.dismiss} disabled={dialogs.busy}>
            {t('取消')}
          </button>
          <span title={files.length === 0 ? t('先选择要添加的文件。') : undefined}>
            <button type="button" className="primary-button" disabled={files.length === 0 || dialogs.busy}
              onClick={() => void dialogs.choose(files).then(() => setFiles([]))}>
              {t(dialogs.busy ? '正在上传…' : '添加')}
            </button>
          </span>
        </footer>
      </div>
    </div>
  );
}
