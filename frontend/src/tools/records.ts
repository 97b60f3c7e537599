// The tool panel's own records — tasks, a day calendar and notes — kept in the
// page's memory only, with the checks each form applies before adding one.
import { clip, codePoints } from '../composer/draft';
import { trimUnicode } from '../mail/query';

export const kMaxToolItems = 200;
export const kToolListFull = '本次预览最多保留 200 条记录。';
export const kTaskTitleProblem = '请填写不超过 160 字的待办标题。';
export const kDateProblem = '请选择有效日期。';
export const kEventTextProblem = '请填写日程标题，标题最多 160 字，地点最多 120 字。';
export const kEventTimeProblem = '请选择有效日期，并确保结束时间晚于开始时间。';
export const kNoteProblem = '请填写便签标题和内容，标题最多 160 字，内容最多 6000 字。';

const kMaxTitle = 160;
const kMaxPlace = 120;
const kMaxNoteText = 6000;

/** A message a record points back to: its page reference and its subject. */
export interface MessageLink {
  ref: string;
  subject: string;
}

export interface Task {
  id: number;
  title: string;
  due: string;
  done: boolean;
  link: MessageLink | null;
}

export interface CalendarEvent {
  id: number;
  day: string;
  title: string;
  place: string;
  start: string;
  end: string;
  link: MessageLink | null;
}

export interface Note {
  id: number;
  title: string;
  text: string;
  link: MessageLink | null;
}

export type Added<T> = { ok: true; list: T[] } | { ok: false; problem: string };

/** A calendar date "YYYY-MM-DD" that exists (no 31 February). */
export function validDate(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

/** "HH:MM" on a 24-hour clock, as minutes since midnight; -1 when it is not one. */
export function minutesOf(text: string): number {
  const match = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(text);
  return match ? Number(match[1]) * 60 + Number(match[2]) : -1;
}

/** The default title of a record made from a message: its subject, cut to 160 characters. */
export function titleFrom(link: MessageLink | null): string {
  return link ? clip(link.subject, kMaxTitle) : '';
}

function full<T>(list: readonly T[]): Added<T> | null {
  return list.length >= kMaxToolItems ? { ok: false, problem: kToolListFull } : null;
}

export function addTask(list: readonly Task[], input: { title: string; due: string; link: MessageLink | null }, id: number): Added<Task> {
  const title = trimUnicode(input.title);
  if (title === '' || codePoints(title) > kMaxTitle) return { ok: false, problem: kTaskTitleProblem };
  if (input.due !== '' && !validDate(input.due)) return { ok: false, problem: kDateProblem };
  return full(list) ?? { ok: true, list: [{ id, title, due: input.due, done: false, link: input.link }, ...list] };
}

export type TaskFilter = 'pending' | 'done' | 'all';

export function filterTasks(list: readonly Task[], filter: TaskFilter): Task[] {
  return list.filter((t) => filter === 'all' || t.done === (filter === 'done'));
}

export function addEvent(
  list: readonly CalendarEvent[],
  input: Omit<CalendarEvent, 'id'>,
  id: number,
): Added<CalendarEvent> {
  const title = trimUnicode(input.title);
  const place = trimUnicode(input.place);
  if (title === '' || codePoints(title) > kMaxTitle || codePoints(place) > kMaxPlace) {
    return { ok: false, problem: kEventTextProblem };
  }
  const start = minutesOf(input.start);
  const end = minutesOf(input.end);
  if (!validDate(input.day) || start < 0 || end <= start) return { ok: false, problem: kEventTimeProblem };
  return full(list) ?? { ok: true, list: [...list, { ...input, id, title, place }] };
}

/** One day's entries, by start time (then by when they were added). */
export function eventsOn(list: readonly CalendarEvent[], day: string): CalendarEvent[] {
  return list.filter((e) => e.day === day).sort((a, b) => minutesOf(a.start) - minutesOf(b.start) || a.id - b.id);
}

export function addNote(list: readonly Note[], input: { title: string; text: string; link: MessageLink | null }, id: number): Added<Note> {
  const title = trimUnicode(input.title);
  const text = input.text.trim();
  if (title === '' || text === '' || codePoints(title) > kMaxTitle || codePoints(input.text) > kMaxNoteText) {
    return { ok: false, problem: kNoteProblem };
  }
  return full(list) ?? { ok: true, list: [{ id, title, text: input.text, link: input.link }, ...list] };
}

/** The local date "YYYY-MM-DD" of a moment. */
export function localDay(at: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

export interface AttachmentGroup {
  ref: string;
  subject: string;
  sender: string;
  files: { name: string; size: string }[];
}

/** The attachments of the loaded messages by their message, matching a file name or sender when asked. */
export function attachmentGroups(
  messages: readonly { accountId: string; id: string; subject: string; sender: string; address: string; attachments: { name: string; size: string }[] | null }[],
  query: string,
): AttachmentGroup[] {
  const wanted = trimUnicode(query).toLowerCase();
  const groups: AttachmentGroup[] = [];
  for (const m of messages) {
    const files = m.attachments ?? [];
    if (files.length === 0) continue;
    const bySender = wanted !== '' && (m.sender.toLowerCase().includes(wanted) || m.address.toLowerCase().includes(wanted));
    const shown = wanted === '' || bySender ? files : files.filter((f) => f.name.toLowerCase().includes(wanted));
    if (shown.length > 0) {
      groups.push({ ref: `${m.accountId}/${m.id}`, subject: m.subject, sender: m.sender, files: shown.map((f) => ({ name: f.name, size: f.size })) });
    }
  }
  return groups;
}
