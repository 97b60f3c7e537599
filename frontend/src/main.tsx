// Entry of the page. The bridge boot module comes first so that the event
// entry point exists and the token has left the address bar before anything renders.
import './bridge/boot';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './ui/App';
import './styles/app.css';

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
