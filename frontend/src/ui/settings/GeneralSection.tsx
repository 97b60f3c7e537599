// General settings: the list's density and marking read on opening (this
// session only), and the stored language, theme and remote-images choices.
import type { Preferences } from '../../prefs';
import { useI18n } from '../i18n';
import { SettingRow, Switch } from './SettingsDialog';

export interface SessionSettings {
  compactList: boolean;
  markReadOnOpen: boolean;
}

export interface GeneralSectionProps {
  session: SessionSettings;
  onSession: (patch: Partial<SessionSettings>) => void;
  prefs: Preferences;
  onPrefs: (patch: Partial<Preferences>) => void;
  /** Loads the open message's missing remote images again; absent without an open message. */
  onRetryImages?: () => void;
}

export function GeneralSection({ session, onSession, prefs, onPrefs, onRetryImages }: GeneralSectionProps) {
  const { t } = useI18n();
  return (
    <div className="settings-rows">
      <SettingRow label="紧凑邮件列表" note="仅本次运行有效">
        <Switch name="compactList" label="紧凑邮件列表" checked={session.compactList} onChange={(compactList) => onSession({ compactList })} />
      </SettingRow>
      <SettingRow label="打开邮件时标为已读" note="仅本次运行有效">
        <Switch name="markReadOnOpen" label="打开邮件时标为已读" checked={session.markReadOnOpen}
          onChange={(markReadOnOpen) => onSession({ markReadOnOpen })} />
      </SettingRow>
      <SettingRow label="语言">
        <select name="language" aria-label={t('语言')} value={prefs.language}
          onChange={(event) => onPrefs({ language: event.target.value === 'en' ? 'en' : 'zh-CN' })}>
          <option value="zh-CN">简体中文</option>
          <option value="en">English</option>
        </select>
      </SettingRow>
      <SettingRow label="界面主题">
        <select name="theme" aria-label={t('界面主题')} value={prefs.theme}
          onChange={(event) => onPrefs({ theme: event.target.value === 'dark' ? 'dark' : 'light' })}>
          <option value="light">{t('浅色')}</option>
          <option value="dark">{t('深色')}</option>
        </select>
      </SettingRow>
      <SettingRow label="显示外部图片" note="关闭后只显示邮件内嵌的图片">
        <Switch name="remoteImages" label="显示外部图片" checked={prefs.remoteImages} onChange={(remoteImages) => onPrefs({ remoteImages })} />
      </SettingRow>
      <SettingRow label="重试当前邮件图片" note="重新加载当前邮件未能显示的外部图片">
        <button type="button" className="secondary-button" disabled={!onRetryImages || !prefs.remoteImages} onClick={onRetryImages}>
          {t('重试')}
        </button>
      </SettingRow>
    </div>
  );
}
