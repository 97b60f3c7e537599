// A full-window notice for states where no mail can be shown yet.
import type { ReactNode } from 'react';
import { Icon } from './icons';

export function Notice({ title, children, busy = false }: { title: string; children?: ReactNode; busy?: boolean }) {
  return (
    <div className="notice-screen" role={busy ? 'status' : 'alert'}>
      <div className="notice-card">
        {busy ? <span className="spinner" aria-hidden="true" /> : <Icon name="alert" size={28} />}
        <h1>{title}</h1>
        {children}
      </div>
    </div>
  );
}
