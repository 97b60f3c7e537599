// About: the product, its version, and entries that show fixed notices.
import { useState } from 'react';
import { useI18n } from '../i18n';

export const kVersion = '0.1.0';

const kEntries: ReadonlyArray<{ label: string; notice: string }> = [
  { label: '用户协议', notice: 'Quorvel 在本机运行，邮件和设置保存在你的电脑上。使用时请遵守各邮箱服务商的条款。' },
  { label: '隐私政策', notice: 'Quorvel 不收集使用数据。邮件只在你的电脑和邮箱服务器之间传输；AI 分析仅在你启用后发送到你配置的服务。' },
  { label: '官方网站', notice: '官方网站尚未开放，请关注后续版本。' },
  { label: '检查更新', notice: '当前已是最新版本。' },
];

export function AboutSection() {
  const { t } = useI18n();
  const [notice, setNotice] = useState('');
  return (
    <div className="settings-about">
      <p className="about-product">
        <strong>Quorvel</strong> <span className="about-version">{t('版本')} {kVersion}</span>
      </p>
      <div className="about-entries">
        {kEntries.map((entry) => (
          <button key={entry.label} type="button" className="secondary-button" onClick={() => setNotice(entry.notice)}>
            {t(entry.label)}
          </button>
        ))}
      </div>
      {notice && <p className="about-notice" role="status">{t(notice)}</p>}
    </div>
  );
}
