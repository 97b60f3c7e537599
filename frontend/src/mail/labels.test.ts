// Day and time labels against a fixed local "now".
import { describe, expect, it } from 'vitest';
import { timeLabels } from './labels';

describe('timeLabels', () => {
  // A Wednesday, mid-afternoon local time.
  const now = new Date(2026, 8, 9, 15, 30);
  const at = (day: number, hour: number, minute = 0) => new Date(2026, 8, day, hour, minute).toISOString();

  it.each([
    ['today shows the clock', at(9, 0, 5), { day: '今天', time: '00:05' }],
    ['yesterday', at(8, 23, 59), { day: '昨天', time: '昨天' }],
    ['two days ago shows the weekday', at(7, 9), { day: '更早', time: '周一' }],
    ['six days ago', at(3, 12), { day: '更早', time: '周四' }],
    ['exactly seven days before the start of today', at(2, 0), { day: '更早', time: '周三' }],
    ['further back shows month and day', at(1, 23, 59), { day: '更早', time: '9月1日' }],
    ['an unreadable time', 'not a time', { day: '更早', time: '' }],
  ])('%s', (_name, receivedAt, expected) => {
    expect(timeLabels(receivedAt, now)).toEqual(expected);
  });
});
