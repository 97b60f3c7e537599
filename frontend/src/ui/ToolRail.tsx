// The right-hand rail where the assistant and the page's own note tools open.
import { Icon, type IconName } from './icons';
import { useI18n } from './i18n';

const tools: ReadonlyArray<{ icon: IconName; label: string }> = [
  { icon: 'sparkle', label: 'AI 助手' },
  { icon: 'tasks', label: '待办' },
  { icon: 'calendar', label: '日程' },
  { icon: 'note', label: '便签' },
  { icon: 'paperclip', label: '附件' },
];

export function ToolRail({ disabled, onOpen }: { disabled: boolean; onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <aside className="tool-rail" aria-label={t('工具')}>
      {tools.map((tool) => (
        <button
          type="button"
          key={tool.label}
          className="rail-button"
          onClick={onOpen}
          disabled={disabled}
          title={t(tool.label)}
          aria-label={t(tool.label)}
        >
          <Icon name={tool.icon} size={18} />
        </button>
      ))}
    </aside>
  );
}
