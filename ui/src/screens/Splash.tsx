import { Mark } from './common';

export function Splash() {
  return (
    <div className="splash">
      <Mark />
      <span>Starting Zandrel…</span>
    </div>
  );
}
