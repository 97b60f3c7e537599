// The entries the tool panel's lists start with. They are the user's records
// from the start (editable, removable), so they are shown as written in every language.
import type { CalendarEvent, Note, Task } from './records';

/** The entries each list starts with. */
export function exampleRecords(today: string): { tasks: Task[]; events: CalendarEvent[]; notes: Note[] } {
  return {
    tasks: [
      { id: 1, title: '整理本周的待回复邮件', due: today, done: false, link: null },
      { id: 2, title: '确认季度预算表', due: '', done: false, link: null },
      { id: 3, title: '归档上月的账单邮件', due: '', done: true, link: null },
    ],
    events: [
      { id: 4, day: today, title: '项目例会', place: '三号会议室', start: '10:00', end: '11:00', link: null },
      { id: 5, day: today, title: '整理邮件', place: '', start: '16:30', end: '17:00', link: null },
    ],
    notes: [
      { id: 6, title: '常用回复', text: '您好，邮件已收到，我会在今天下班前回复。', link: null },
    ],
  };
}
