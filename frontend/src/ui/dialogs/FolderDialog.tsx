// Choosing a folder when the back end asks for one over the HTTP bridge: the
// page cannot browse the serving machine, so the folder is typed as a path.
import { useState } from 'react';
import { useI18n } from '../i18n';
import type { HttpDialogsState } from './useHttpDialogs';

export const kFolderAdvice = '请输入以 / 开头的完整文件夹路径。';

export function FolderDialog({ dialogs }: { dialogs: HttpDialogsState }) {
  const { t } = useI18n();
  const [path, setPath] = useState('');
  const [advice, setAdvice] = useState('');
  if (!dialogs.folder) return null;
  const finish = (answer: string | null) => {
    setPath('');
    setAdvice('');
    void dialogs.answerFolder(answer);
  };
  return (
    <div className="dialog-backdrop">
      <div className="dialog small" role="dialog" aria-modal="true" aria-labelledby="folder-title"
        onKeyDown={(event) => event.key === 'Escape' && finish(null)}>
        <header className="dialog-header">
          <h2 id="folder-title">{t(dialogs.folder.title || '选择文件夹')}</h2>
        </header>
        <form className="folder-form" onSubmit={(event) => {
          event.preventDefault();
          const typed = path.trim();
          if (!typed.startsWith('/')) return setAdvice(kFolderAdvice);
          finish(typed);
        }}>
          <div className="dialog-body">
          <label className="wizard-field">
            <span>{t('文件夹路径')}</span>
            <input name="folderPath" value={path} autoFocus spellCheck={false} autoComplete="off" placeholder="/home/…"
              onChange={(event) => { setPath(event.target.value); setAdvice(''); }} />
          </label>
          {advice && <p className="wizard-error" role="alert">{t(advice)}</p>}
          </div>
          <footer className="dialog-footer">
            <span className="composer-status" />
            <button type="button" className="secondary-button" onClick={() => finish(null)}>{t('取消')}</button>
            <button type="submit" className="primary-button">{t('选择')}</button>
          </footer>
        </form>
      </div>
    </div>
  );
}
