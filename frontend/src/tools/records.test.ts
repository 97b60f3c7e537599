import { describe, expect, it } from 'vitest';
import {
  addEvent, addNote, addTask, attachmentGroups, type CalendarEvent, eventsOn, filterTasks, kDateProblem,
  kEventTextProblem, kEventTimeProblem, kMaxToolItems, kNoteProblem, kTaskTitleProblem, kToolListFull, type Task,
  titleFrom, validDate,
} from './records';

const link = { ref: 'a/m1', subject: '长'.repeat(170) };

describe('tasks', () => {
  it.each([
    ['a title', { title: '  回复客户  ', due: '' }, ''],
    ['a blank title', { title: ' \u3000 ', due: '' }, kTaskTitleProblem],
    ['160 characters', { title: '字'.repeat(160), due: '' }, ''],
    ['161 characters', { title: '字'.repeat(161), due: '' }, kTaskTitleProblem],
    ['a due date', { title: 'x', due: '2026-02-28' }, ''],
    ['a date that does not exist', { title: 'x', due: '2026-02-30' }, kDateProblem],
    ['a malformed date', { title: 'x', due: '2026/02/01' }, kDateProblem],
  ])('%s', (_name, input, problem) => {
    const result = addTask([], { ...input, link: null }, 1);
    expect(result.ok ? '' : result.problem).toBe(problem);
    if (result.ok) expect(result.list[0].title).toBe(input.title.trim());
  });

  it('puts new tasks on top, filters by state and stops at 200', () => {
    const first = addTask([], { title: '一', due: '', link: null }, 1);
    const second = first.ok ? addTask(first.list, { title: '二', due: '', link }, 2) : first;
    expect(second.ok && second.list.map((t) => t.title)).toEqual(['二', '一']);
    const list: Task[] = [
      { id: 1, title: 'a', due: '', done: true, link: null }, { id: 2, title: 'b', due: '', done: false, link: null },
    ];
    expect(filterTasks(list, 'pending').map((t) => t.id)).toEqual([2]);
    expect(filterTasks(list, 'done').map((t) => t.id)).toEqual([1]);
    expect(filterTasks(list, 'all').map((t) => t.id)).toEqual([1, 2]);
    const fullList = Array.from({ length: kMaxToolItems }, (_, i) => ({ ...list[0], id: i }));
    expect(addTask(fullList, { title: 'one more', due: '', link: null }, 999)).toEqual({ ok: false, problem: kToolListFull });
  });

  it('takes the linked message subject, cut to 160, as the default title', () => {
    expect([...titleFrom(link)]).toHaveLength(160);
    expect(titleFrom(null)).toBe('');
  });
});

describe('the day calendar', () => {
  const base = { day: '2026-12-21', title: '例会', place: '', start: '09:00', end: '10:00', link: null };
  it.each([
    ['the default hours', {}, ''],
    ['a place of 120 characters', { place: '地'.repeat(120) }, ''],
    ['a place of 121 characters', { place: '地'.repeat(121) }, kEventTextProblem],
    ['a blank title', { title: '  ' }, kEventTextProblem],
    ['an end equal to the start', { end: '09:00' }, kEventTimeProblem],
    ['an end before the start', { start: '14:00', end: '13:59' }, kEventTimeProblem],
    ['no valid day', { day: '2026-13-01' }, kEventTimeProblem],
    ['a time that is not one', { start: '24:00' }, kEventTimeProblem],
  ])('%s', (_name, patch, problem) => {
    const result = addEvent([], { ...base, ...patch }, 1);
    expect(result.ok ? '' : result.problem).toBe(problem);
  });

  it('lists one day by start time', () => {
    const at = (id: number, day: string, start: string): CalendarEvent => ({ ...base, id, day, start, end: '23:59' });
    const list = [at(1, '2026-12-21', '15:00'), at(2, '2026-12-22', '08:00'), at(3, '2026-12-21', '08:30'), at(4, '2026-12-21', '15:00')];
    expect(eventsOn(list, '2026-12-21').map((e) => e.id)).toEqual([3, 1, 4]);
  });
});

describe('notes', () => {
  it.each([
    ['title and text', { title: '想法', text: '内容' }, ''],
    ['no text', { title: '想法', text: '  ' }, kNoteProblem],
    ['no title', { title: '', text: '内容' }, kNoteProblem],
    ['a text of 6000 characters', { title: 't', text: '字'.repeat(6000) }, ''],
    ['a text of 6001 characters', { title: 't', text: '字'.repeat(6001) }, kNoteProblem],
  ])('%s', (_name, input, problem) => {
    const result = addNote([], { ...input, link: null }, 1);
    expect(result.ok ? '' : result.problem).toBe(problem);
  });

  it('accepts only dates that exist', () => {
    expect(['2024-02-29', '2026-12-31'].map(validDate)).toEqual([true, true]);
    expect(['2026-02-29', '2026-00-10', '26-01-01', ''].map(validDate)).toEqual([false, false, false, false]);
  });
});

describe('the attachments of the loaded messages', () => {
  const messages = [
    { accountId: 'a', id: 'm1', subject: '合同', sender: '王律师', address: 'wang@law.example', attachments: [{ name: '合同.pdf', size: '1.0 KB' }, { name: 'logo.png', size: '2 KB' }] },
    { accountId: 'a', id: 'm2', subject: '无附件', sender: '李', address: 'li@example.com', attachments: [] },
    { accountId: 'b', id: 'm3', subject: '照片', sender: 'Zoe', address: 'zoe@example.com', attachments: [{ name: 'Trip.PNG', size: '3 MB' }] },
  ];
  it.each([
    ['everything', '', [['a/m1', 2], ['b/m3', 1]]],
    ['a file name, any case', 'png', [['a/m1', 1], ['b/m3', 1]]],
    ['a sender keeps all their files', '王律师', [['a/m1', 2]]],
    ['a sender address', 'ZOE@', [['b/m3', 1]]],
    ['nothing matching', 'xlsx', []],
  ])('%s', (_name, query, expected) => {
    expect(attachmentGroups(messages, query).map((g) => [g.ref, g.files.length])).toEqual(expected);
  });
});
