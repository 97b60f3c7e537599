// The tool panel's state: which tool is open and the page-only records of
// the tasks, calendar and notes tools. Nothing here reaches the back end.
import { useCallback, useRef, useState } from 'react';
import { exampleRecords } from '../../tools/examples';
import {
  type Added, addEvent, addNote, addTask, type CalendarEvent, localDay, type MessageLink, type Note, type Task,
} from '../../tools/records';

export type ToolName = 'assistant' | 'tasks' | 'calendar' | 'notes' | 'attachments';

export function useTools() {
  const [open, setOpen] = useState<ToolName | null>(null);
  const [records] = useState(() => exampleRecords(localDay(new Date())));
  const [tasks, setTasks] = useState<Task[]>(records.tasks);
  const [events, setEvents] = useState<CalendarEvent[]>(records.events);
  const [notes, setNotes] = useState<Note[]>(records.notes);
  const nextId = useRef(100);
  const latest = useRef({ tasks, events, notes });
  latest.current = { tasks, events, notes };

  const toggle = useCallback((tool: ToolName) => setOpen((current) => (current === tool ? null : tool)), []);

  /** Applies an addition; the problem text when it was refused, '' when added. */
  const apply = <T,>(result: Added<T>, set: (list: T[]) => void): string => {
    if (!result.ok) return result.problem;
    set(result.list);
    return '';
  };

  const newTask = useCallback(
    (input: { title: string; due: string; link: MessageLink | null }) =>
      apply(addTask(latest.current.tasks, input, nextId.current++), setTasks),
    [],
  );
  const toggleTask = useCallback((id: number) => {
    setTasks((list) => list.map((t) => (t.id === id ? { ...t, done: !t.done } : t)));
  }, []);
  const removeTask = useCallback((id: number) => setTasks((list) => list.filter((t) => t.id !== id)), []);

  const newEvent = useCallback(
    (input: Omit<CalendarEvent, 'id'>) => apply(addEvent(latest.current.events, input, nextId.current++), setEvents),
    [],
  );
  const removeEvent = useCallback((id: number) => setEvents((list) => list.filter((e) => e.id !== id)), []);

  const newNote = useCallback(
    (input: { title: string; text: string; link: MessageLink | null }) =>
      apply(addNote(latest.current.notes, input, nextId.current++), setNotes),
    [],
  );
  const removeNote = useCallback((id: number) => setNotes((list) => list.filter((n) => n.id !== id)), []);

  return {
    open, setOpen, toggle, tasks, events, notes, newTask, toggleTask, removeTask, newEvent, removeEvent, newNote, removeNote,
  };
}

export type ToolsState = ReturnType<typeof useTools>;
