import { StrictMode } from 'react';
import './ipc/invoke';
import { createRoot } from 'react-dom/client';

function AppRoot() {
  return <div className="splash">Starting Zandrel…</div>;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
