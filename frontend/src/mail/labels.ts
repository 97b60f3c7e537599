// Day and time labels of a message, computed from its receipt time in local time.

export interface TimeLabels {
  day: '今天' | '昨天' | '更早';
  time: string;
}

const weekdays = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];

function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

const two = (n: number) => String(n).padStart(2, '0');

export function timeLabels(receivedAt: string, now: Date = new Date()): TimeLabels {
  const received = new Date(receivedAt);
  if (Number.isNaN(received.getTime())) return { day: '更早', time: '' };
  const today = startOfDay(now);
  if (received >= today) return { day: '今天', time: `${two(received.getHours())}:${two(received.getMinutes())}` };
  if (received >= addDays(today, -1)) return { day: '昨天', time: '昨天' };
  if (received >= addDays(today, -7)) return { day: '更早', time: weekdays[received.getDay()] };
  return { day: '更早', time: `${received.getMonth() + 1}月${received.getDate()}日` };
}

/** The full local date and time shown in the reader. */
export function fullTime(receivedAt: string): string {
  const d = new Date(receivedAt);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
