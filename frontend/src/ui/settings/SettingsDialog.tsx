// The settings dialog: a list of sections beside the chosen one. General and
// About stay in the page; the others reach the back end, and in the preview
// modes show the preview notice instead.
import { type ReactNode, useState } from 'react';
import { useI18n } from '../i18n';
import { Icon } from '../icons';

export type SectionId = 'general' | 'accounts' | 'sync' | 'assistant' | 'storage' | 'about';

export const kSections: ReadonlyArray<{ id: SectionId; label: string; local: boolean }> = [
  { id: 'general', label: '常规', local: true },
  { id: 'accounts', label: '账户', local: false },
  { id: 'sync', label: '同步', local: false },
  { id: 'assistant', label: 'AI 助手', local: false },
  { id: 'storage', label: '存储', local: false },
  { id: 'about', label: '关于', local: true },
];

export interface SettingsDialogProps {
  /** The preview mode's notice; null in "local-mail". */
  previewNotice: string | null;
  initial?: SectionId;
  onClose: () => void;
  /** The content of each section that is not a preview notice. */
  render: (section: SectionId) => ReactNode;
}

export function SettingsDialog({ previewNotice, initial = 'general', onClose, render }: SettingsDialogProps) {
  const { t } = useI18n();
  const [section, setSection] = useState<SectionId>(initial);
  const entry = kSections.find((s) => s.id === section) ?? kSections[0];
  return (
    <div className="dialog-backdrop">
      <div className="dialog settings-dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title"
        onKeyDown={(event) => event.key === 'Escape' && onClose()}>
        <header className="dialog-header">
          <h2 id="settings-title">{t('设置')}</h2>
          <button type="button" className="icon-button" onClick={onClose} title={t('关闭')} aria-label={t('关闭')}>
            <Icon name="close" />
          </button>
        </header>
        <div className="settings-layout">
          <nav className="settings-nav" aria-label={t('设置分类')}>
            {kSections.map((s) => (
              <button key={s.id} type="button" className={`settings-nav-item${s.id === section ? ' active' : ''}`}
                data-section={s.id} aria-current={s.id === section ? 'page' : undefined} onClick={() => setSection(s.id)}>
                {t(s.label)}
              </button>
            ))}
          </nav>
          <section className="settings-section" data-section={section} aria-label={t(entry.label)}>
            <h3>{t(entry.label)}</h3>
            {!entry.local && previewNotice !== null ? (
              <p className="settings-preview" role="note">{t(previewNotice)}</p>
            ) : (
              render(section)
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

/** One labelled row of a section: the text on the left, its control on the right. */
export function SettingRow({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="setting-row">
      <div className="setting-text">
        <span className="setting-label">{t(label)}</span>
        {note && <span className="setting-note">{t(note)}</span>}
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

/** A switch bound to a boolean, labelled by its row. */
export function Switch(props: { checked: boolean; onChange: (on: boolean) => void; label: string; disabled?: boolean; name?: string }) {
  const { t } = useI18n();
  return (
    <input type="checkbox" role="switch" className="switch" name={props.name} aria-label={t(props.label)}
      checked={props.checked} disabled={props.disabled} onChange={(event) => props.onChange(event.target.checked)} />
  );
}
