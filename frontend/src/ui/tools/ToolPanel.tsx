// The collapsible panel beside the reading pane: tasks, a day calendar,
// notes and the attachments of the loaded messages. Page-only tools.
import { type FormEvent, type ReactNode, useMemo, useState } from 'react';
import { fileKind, kindClass } from '../../attachments/kind';
import type { Message } from '../../mail/types';
import {
  attachmentGroups, eventsOn, filterTasks, localDay, type MessageLink, type TaskFilter, titleFrom,
} from '../../tools/records';
import { Icon } from '../icons';
import { useI18n } from '../i18n';
import type { ToolName, ToolsState } from './useTools';

export interface ToolPanelProps {
  tools: ToolsState;
  tool: Exclude<ToolName, 'assistant'>;
  /** The open message, which new records may point back to. */
  current: MessageLink | null;
  loaded: readonly Message[];
  onOpenMessage: (ref: string) => void;
}

const titles: Record<ToolPanelProps['tool'], string> = {
  tasks: '待办', calendar: '日程', notes: '便签', attachments: '附件',
};

export function ToolPanel(props: ToolPanelProps) {
  const { t } = useI18n();
  return (
    <aside className="tool-panel" aria-label={t(titles[props.tool])}>
      <header className="tool-panel-header">
        <h2>{t(titles[props.tool])}</h2>
        <button type="button" className="icon-button small" onClick={() => props.tools.setOpen(null)} aria-label={t('收起面板')} title={t('收起面板')}>
          <Icon name="close" size={12} />
        </button>
      </header>
      <div className="tool-panel-body">
        {props.tool === 'tasks' && <TasksTool {...props} />}
        {props.tool === 'calendar' && <CalendarTool {...props} />}
        {props.tool === 'notes' && <NotesTool {...props} />}
        {props.tool === 'attachments' && <AttachmentsTool {...props} />}
      </div>
    </aside>
  );
}

function LinkChip({ link, onOpen }: { link: MessageLink | null; onOpen: (ref: string) => void }) {
  const { t } = useI18n();
  if (!link) return null;
  return (
    <button type="button" className="link-chip" onClick={() => onOpen(link.ref)} title={t('打开关联邮件')}>
      <Icon name="mail" size={12} />
      <span>{link.subject}</span>
    </button>
  );
}

function LinkToggle({ current, checked, onChange }: { current: MessageLink | null; checked: boolean; onChange: (on: boolean) => void }) {
  const { t } = useI18n();
  return (
    <label className="tool-check" title={current ? undefined : t('先打开一封邮件才能关联。')}>
      <input type="checkbox" checked={checked && current !== null} disabled={!current} onChange={(e) => onChange(e.target.checked)} />
      {t('关联当前邮件')}
    </label>
  );
}

function Form({ onSubmit, problem, children }: { onSubmit: () => string; problem: [string, (p: string) => void]; children: ReactNode }) {
  const { t } = useI18n();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    problem[1](onSubmit());
  };
  return (
    <form className="tool-form" onSubmit={submit} noValidate>
      {children}
      {problem[0] && <p className="tool-problem" role="alert">{t(problem[0])}</p>}
      <button type="submit" className="secondary-button">
        {t('添加')}
      </button>
    </form>
  );
}

function TasksTool({ tools, current, onOpenMessage }: ToolPanelProps) {
  const { t } = useI18n();
  const [filter, setFilter] = useState<TaskFilter>('pending');
  const [title, setTitle] = useState('');
  const [due, setDue] = useState('');
  const [linked, setLinked] = useState(false);
  const problem = useState('');
  const shown = filterTasks(tools.tasks, filter);
  const link = linked ? current : null;
  return (
    <>
      <Form
        problem={problem}
        onSubmit={() => {
          const failed = tools.newTask({ title: title.trim() === '' && link ? titleFrom(link) : title, due, link });
          if (!failed) {
            setTitle('');
            setDue('');
            setLinked(false);
          }
          return failed;
        }}
      >
        <input type="text" aria-label={t('待办标题')} placeholder={t(link ? titleFrom(link) : '待办标题')} value={title} onChange={(e) => setTitle(e.target.value)} />
        <input type="date" aria-label={t('截止日期')} value={due} onChange={(e) => setDue(e.target.value)} />
        <LinkToggle current={current} checked={linked} onChange={setLinked} />
      </Form>
      <div className="segmented small" role="group" aria-label={t('筛选')}>
        {(['pending', 'done', 'all'] as const).map((value) => (
          <button type="button" key={value} className={filter === value ? 'active' : ''} onClick={() => setFilter(value)}>
            {t({ pending: '未完成', done: '已完成', all: '全部' }[value])}
          </button>
        ))}
      </div>
      <ul className="tool-list">
        {shown.map((task) => (
          <li key={task.id} className={task.done ? 'done' : ''}>
            <label className="tool-check">
              <input type="checkbox" checked={task.done} onChange={() => tools.toggleTask(task.id)} />
              <span className="tool-item-title">{task.title}</span>
            </label>
            {task.due && <span className="tool-meta">{task.due}</span>}
            <LinkChip link={task.link} onOpen={onOpenMessage} />
            <button type="button" className="text-button danger" onClick={() => tools.removeTask(task.id)}>
              {t('删除')}
            </button>
          </li>
        ))}
        {shown.length === 0 && <li className="tool-empty">{t('没有待办')}</li>}
      </ul>
    </>
  );
}

function CalendarTool({ tools, current, onOpenMessage }: ToolPanelProps) {
  const { t } = useI18n();
  const [day, setDay] = useState(() => localDay(new Date()));
  const [title, setTitle] = useState('');
  const [place, setPlace] = useState('');
  const [start, setStart] = useState('09:00');
  const [end, setEnd] = useState('10:00');
  const [linked, setLinked] = useState(false);
  const problem = useState('');
  const link = linked ? current : null;
  const entries = eventsOn(tools.events, day);
  return (
    <>
      <input type="date" className="tool-day" aria-label={t('日期')} value={day} onChange={(e) => setDay(e.target.value)} />
      <Form
        problem={problem}
        onSubmit={() => {
          const failed = tools.newEvent({ day, title: title.trim() === '' && link ? titleFrom(link) : title, place, start, end, link });
          if (!failed) {
            setTitle('');
            setPlace('');
            setLinked(false);
          }
          return failed;
        }}
      >
        <input type="text" aria-label={t('日程标题')} placeholder={t(link ? titleFrom(link) : '日程标题')} value={title} onChange={(e) => setTitle(e.target.value)} />
        <input type="text" aria-label={t('地点')} placeholder={t('地点（可选）')} value={place} onChange={(e) => setPlace(e.target.value)} />
        <div className="tool-times">
          <input type="time" aria-label={t('开始时间')} value={start} onChange={(e) => setStart(e.target.value)} />
          <span>–</span>
          <input type="time" aria-label={t('结束时间')} value={end} onChange={(e) => setEnd(e.target.value)} />
        </div>
        <LinkToggle current={current} checked={linked} onChange={setLinked} />
      </Form>
      <ul className="tool-list">
        {entries.map((entry) => (
          <li key={entry.id}>
            <span className="tool-meta">
              {entry.start}–{entry.end}
            </span>
            <span className="tool-item-title">{entry.title}</span>
            {entry.place && <span className="tool-meta">{entry.place}</span>}
            <LinkChip link={entry.link} onOpen={onOpenMessage} />
            <button type="button" className="text-button danger" onClick={() => tools.removeEvent(entry.id)}>
              {t('删除')}
            </button>
          </li>
        ))}
        {entries.length === 0 && <li className="tool-empty">{t('这一天没有日程')}</li>}
      </ul>
    </>
  );
}

function NotesTool({ tools, current, onOpenMessage }: ToolPanelProps) {
  const { t } = useI18n();
  const [title, setTitle] = useState('');
  const [text, setText] = useState('');
  const [linked, setLinked] = useState(false);
  const [onlyCurrent, setOnlyCurrent] = useState(false);
  const problem = useState('');
  const link = linked ? current : null;
  const shown = onlyCurrent && current ? tools.notes.filter((n) => n.link?.ref === current.ref) : tools.notes;
  return (
    <>
      <Form
        problem={problem}
        onSubmit={() => {
          const failed = tools.newNote({ title: title.trim() === '' && link ? titleFrom(link) : title, text, link });
          if (!failed) {
            setTitle('');
            setText('');
            setLinked(false);
          }
          return failed;
        }}
      >
        <input type="text" aria-label={t('便签标题')} placeholder={t(link ? titleFrom(link) : '便签标题')} value={title} onChange={(e) => setTitle(e.target.value)} />
        <textarea aria-label={t('便签内容')} placeholder={t('便签内容')} value={text} onChange={(e) => setText(e.target.value)} />
        <LinkToggle current={current} checked={linked} onChange={setLinked} />
      </Form>
      <div className="segmented small" role="group" aria-label={t('筛选')}>
        <button type="button" className={onlyCurrent ? '' : 'active'} onClick={() => setOnlyCurrent(false)}>
          {t('全部')}
        </button>
        <span title={current ? undefined : t('先打开一封邮件才能关联。')}>
          <button type="button" className={onlyCurrent ? 'active' : ''} disabled={!current} onClick={() => setOnlyCurrent(true)}>
            {t('当前邮件')}
          </button>
        </span>
      </div>
      <ul className="tool-list">
        {shown.map((note) => (
          <li key={note.id} className="note">
            <span className="tool-item-title">{note.title}</span>
            <p className="note-text">{note.text}</p>
            <LinkChip link={note.link} onOpen={onOpenMessage} />
            <button type="button" className="text-button danger" onClick={() => tools.removeNote(note.id)}>
              {t('删除')}
            </button>
          </li>
        ))}
        {shown.length === 0 && <li className="tool-empty">{t('没有便签')}</li>}
      </ul>
    </>
  );
}

function AttachmentsTool({ loaded, onOpenMessage }: ToolPanelProps) {
  const { t } = useI18n();
  const [query, setQuery] = useState('');
  const groups = useMemo(() => attachmentGroups(loaded, query), [loaded, query]);
  return (
    <>
      <input type="search" aria-label={t('搜索附件')} placeholder={t('按文件名或发件人搜索')} value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul className="tool-list">
        {groups.map((group) => (
          <li key={group.ref} className="attachment-group">
            <button type="button" className="link-chip" onClick={() => onOpenMessage(group.ref)} title={t('打开关联邮件')}>
              <Icon name="mail" size={12} />
              <span>{group.subject}</span>
            </button>
            <span className="tool-meta">{group.sender}</span>
            {group.files.map((file, index) => {
              const kind = fileKind(file.name);
              return (
                <span className="tool-file" key={`${file.name}-${index}`}>
                  <span className={`file-type small ${kindClass(kind)}`}>{kind}</span>
                  <span className="file-name">{file.name}</span>
                  <span className="file-size">{file.size}</span>
                </span>
              );
            })}
          </li>
        ))}
        {groups.length === 0 && <li className="tool-empty">{t('已加载的邮件中没有附件')}</li>}
      </ul>
    </>
  );
}
