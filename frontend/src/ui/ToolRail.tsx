// The right-hand rail where the assistant and the page's own note tools open.
import { Icon, type IconName } from './icons';
import { useI18n } from './i18n';
import type { ToolName } from './tools/useTools';

const tools: ReadonlyArray<{ tool: ToolName; icon: IconName; label: string }> = [
  { tool: 'assistant', icon: 'sparkle', label: 'AI 助手' },
  { tool: 'tasks', icon: 'tasks', label: '待办' },
  { tool: 'calendar', icon: 'calendar', label: '日程' },
  { tool: 'notes', icon: 'note', label: '便签' },
  { tool: 'attachments', icon: 'paperclip', label: '附件' },
];

export interface ToolRailProps {
  open: ToolName | null;
  onToggle: (tool: ToolName) => void;
  /** Why a tool cannot open now, by tool; absent when it can. */
  unavailable: Partial<Record<ToolName, string>>;
}

export function ToolRail({ open, onToggle, unavailable }: ToolRailProps) {
  const { t } = useI18n();
  return (
    <aside className="tool-rail" aria-label={t('工具')}>
      {tools.map((entry) => {
        const reason = unavailable[entry.tool];
        return (
          <span key={entry.tool} className="tool-slot" title={t(reason ?? entry.label)}>
            <button
              type="button"
              className={`rail-button${open === entry.tool ? ' active' : ''}`}
              onClick={() => onToggle(entry.tool)}
              disabled={reason !== undefined}
              aria-label={t(entry.label)}
              aria-pressed={open === entry.tool}
            >
              <Icon name={entry.icon} size={18} />
            </button>
          </span>
        );
      })}
    </aside>
  );
}
