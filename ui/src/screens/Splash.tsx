import { Mark } from './common';

export function Splash() {
  return (
    <main className="splash" aria-busy="true">
      <Mark />
      <span>Starting Zandrel…</span>
    </main>
  );
}
