// Short notices at the bottom of the window; each disappears after 3.6 s.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Params } from '../i18n/translate';
import { useI18n } from './i18n';

export const kToastMs = 3600;

interface Toast {
  id: number;
  text: string;
  params?: Params;
}

export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const notify = useCallback((text: string, params?: Params) => {
    const id = ++next.current;
    setToasts((previous) => [...previous.filter((t) => t.text !== text || t.params !== params), { id, text, params }].slice(-4));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((previous) => previous.filter((t) => t.id !== id));
    }, kToastMs);
    timers.current.add(timer);
  }, []);

  return { toasts, notify };
}

export function Toasts({ toasts }: { toasts: readonly Toast[] }) {
  const { t } = useI18n();
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div className="toast" key={toast.id}>
          {t(toast.text, toast.params)}
        </div>
      ))}
    </div>
  );
}
