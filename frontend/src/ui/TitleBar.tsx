// The window's own title bar: the search box, the language and theme
// switches, and the window controls where the desktop window provides them.
import type { MouseEvent, RefObject } from 'react';
import type { ShellApi, Theme } from '../bridge/objects';
import { Icon } from './icons';
import { useI18n } from './i18n';

export interface TitleBarProps {
  shell: ShellApi | null;
  showWindowControls: boolean;
  onWindowControlUnavailable: () => void;
  query?: string;
  onQuery?: (query: string) => void;
  searchRef?: RefObject<HTMLInputElement | null>;
  theme: Theme;
  onToggleTheme: () => void;
  onToggleLanguage: () => void;
  onSettings: () => void;
  settingsDisabled: boolean;
  badge: string;
}

export function TitleBar(props: TitleBarProps) {
  const { t, language } = useI18n();
  const { shell } = props;

  const onDragStart = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || !shell) return;
    if ((event.target as HTMLElement).closest('button, input, a, [data-no-drag]')) return;
    if (event.detail === 2) shell.ToggleMaximise();
    else shell.StartDrag();
  };

  const windowAction = (action: (s: ShellApi) => void) => () => {
    if (shell) action(shell);
    else props.onWindowControlUnavailable();
  };

  return (
    <header className="titlebar" onMouseDown={onDragStart}>
      <div className="brand">
        <span className="brand-mark" aria-hidden="true">
          <Icon name="mail" size={15} />
        </span>
        <span className="brand-name">Quorvel</span>
        {props.badge && <span className="mode-badge">{t(props.badge)}</span>}
      </div>
      {props.onQuery ? (
      <div className="search" data-no-drag>
        <Icon name="search" size={15} />
        <input
          ref={props.searchRef}
          type="search"
          value={props.query}
          maxLength={257}
          placeholder={t('搜索邮件，或输入 to: 查找收件人')}
          aria-label={t('搜索邮件')}
          onChange={(e) => props.onQuery?.(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && props.query) {
              e.preventDefault();
              props.onQuery?.('');
            }
          }}
        />
        <kbd className="search-hint">Ctrl K</kbd>
      </div>
      ) : (
        <div className="search-placeholder" />
      )}
      <div className="titlebar-tools">
        <button
          type="button"
          className="icon-button"
          onClick={props.onToggleLanguage}
          title={t('切换语言')}
          aria-label={t('切换语言')}
        >
          <span className="language-mark">{language === 'en' ? '中' : 'EN'}</span>
        </button>
        <button
          type="button"
          className="icon-button"
          onClick={props.onToggleTheme}
          title={props.theme === 'dark' ? t('切换到浅色主题') : t('切换到深色主题')}
          aria-label={props.theme === 'dark' ? t('切换到浅色主题') : t('切换到深色主题')}
        >
          <Icon name={props.theme === 'dark' ? 'sun' : 'moon'} />
        </button>
        <button
          type="button"
          className="icon-button"
          onClick={props.onSettings}
          disabled={props.settingsDisabled}
          title={t('设置')}
          aria-label={t('设置')}
        >
          <Icon name="settings" />
        </button>
      </div>
      {props.showWindowControls && (
        <div className="window-controls">
          <button type="button" onClick={windowAction((s) => s.Minimise())} aria-label={t('最小化')} title={t('最小化')}>
            <Icon name="minimise" size={14} />
          </button>
          <button
            type="button"
            onClick={windowAction((s) => s.ToggleMaximise())}
            aria-label={t('最大化或还原')}
            title={t('最大化或还原')}
          >
            <Icon name="maximise" size={12} />
          </button>
          <button type="button" className="close" onClick={windowAction((s) => s.Close())} aria-label={t('关闭')} title={t('关闭')}>
            <Icon name="close" size={14} />
          </button>
        </div>
      )}
    </header>
  );
}
