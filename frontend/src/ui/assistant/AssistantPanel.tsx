// The AI panel: what is sent where, the analysis tabs of the enabled parts,
// streamed partial results, and the suggested reply inserted on request.
// Answers are shown as plain text, never as markup or links.
import { useEffect, useState } from 'react';
import type { Analysis, AssistantFeatures } from '../../bridge/assistant';
import { Icon } from '../icons';
import { useI18n } from '../i18n';
import type { AssistantState } from './useAssistant';

type Tab = keyof AssistantFeatures;

const tabs: ReadonlyArray<{ tab: Tab; label: string }> = [
  { tab: 'summary', label: '摘要' },
  { tab: 'highlights', label: '要点' },
  { tab: 'tasks', label: '待办事项' },
  { tab: 'reply', label: '建议回复' },
];

export interface AssistantPanelProps {
  assistant: AssistantState;
  hasMessage: boolean;
  onInsertReply: (text: string) => void;
  onClose: () => void;
}

const number = (index: number) => String(index + 1).padStart(2, '0');

export function AssistantPanel({ assistant, hasMessage, onInsertReply, onClose }: AssistantPanelProps) {
  const { t } = useI18n();
  const { config, offered, view } = assistant;
  const enabled = tabs.filter((entry) => config?.features[entry.tab]);
  const [tab, setTab] = useState<Tab>('summary');
  const [done, setDone] = useState<ReadonlySet<number>>(new Set());
  const analysis: Analysis | null = view.analysis;
  const shown = enabled.some((e) => e.tab === tab) ? tab : enabled[0]?.tab ?? 'summary';

  // Ticks on the tasks last for this reading only.
  useEffect(() => setDone(new Set()), [analysis?.generatedAt, hasMessage]);

  return (
    <aside className="tool-panel assistant-panel" aria-label={t('AI 助手')}>
      <header className="tool-panel-header">
        <h2>{t('AI 助手')}</h2>
        <button type="button" className="icon-button small" onClick={onClose} aria-label={t('收起面板')} title={t('收起面板')}>
          <Icon name="close" size={12} />
        </button>
      </header>
      <div className="tool-panel-body">
        {!offered ? (
          <p className="tool-empty-note">{t('请先在设置中填写 AI 服务的密钥和模型，并至少开启一项功能。')}</p>
        ) : (
          <>
            <p className="assistant-disclosure">{t('分析时会把邮件的主题、发件人、时间和正文发送到所选的 AI 服务；图片和附件不会发送。')}</p>
            <div className="assistant-actions">
              <span title={hasMessage ? undefined : t('先打开一封邮件才能分析。')}>
                <button type="button" className="secondary-button" onClick={() => void assistant.analyze()} disabled={!hasMessage || view.running}>
                  <Icon name="sparkle" size={14} />
                  {t(analysis ? '重新分析' : '开始分析')}
                </button>
              </span>
              {view.running && (
                <button type="button" className="text-button danger" onClick={assistant.cancel}>
                  {t('取消分析')}
                </button>
              )}
            </div>
            {view.running && !view.streaming && <p className="body-note">{t('正在分析…')}</p>}
            {view.status && <p className="body-note" role="status">{t(view.status)}</p>}
            {view.error && <p className="tool-problem" role="alert">{t(view.error)}</p>}
            {analysis && (
              <>
                <div className="segmented small" role="tablist" aria-label={t('分析结果')}>
                  {enabled.map((entry) => (
                    <button type="button" role="tab" key={entry.tab} aria-selected={shown === entry.tab}
                      className={shown === entry.tab ? 'active' : ''} onClick={() => setTab(entry.tab)}>
                      {t(entry.label)}
                    </button>
                  ))}
                </div>
                <div className="assistant-result" role="tabpanel">
                  {shown === 'summary' && <p className="assistant-text">{analysis.summary}</p>}
                  {shown === 'highlights' && (
                    <ol className="assistant-list">
                      {(analysis.highlights ?? []).map((item, index) => (
                        <li key={index}>
                          <span className="assistant-number">{number(index)}</span>
                          <span>{item}</span>
                        </li>
                      ))}
                    </ol>
                  )}
                  {shown === 'tasks' && (
                    <ul className="assistant-list">
                      {(analysis.tasks ?? []).map((item, index) => (
                        <li key={index}>
                          <label className="tool-check">
                            <input type="checkbox" checked={done.has(index)} onChange={() => setDone((d) => {
                              const next = new Set(d);
                              if (!next.delete(index)) next.add(index);
                              return next;
                            })} />
                            <span className={done.has(index) ? 'assistant-done' : undefined}>{item}</span>
                          </label>
                        </li>
                      ))}
                    </ul>
                  )}
                  {shown === 'reply' && (
                    <>
                      <p className="assistant-text">{analysis.reply}</p>
                      <span title={view.running ? t('请等待分析完成。') : undefined}>
                        <button type="button" className="secondary-button" disabled={view.running || analysis.reply.trim() === ''}
                          onClick={() => onInsertReply(analysis.reply)}>
                          {t('加入回复')}
                        </button>
                      </span>
                    </>
                  )}
                </div>
              </>
            )}
          </>
        )}
      </div>
    </aside>
  );
}
