// Small pieces shared by the screens: the mark, the brand and the user button.

import { text } from '../common/text';

export interface SessionUser {
  name?: unknown;
  email?: unknown;
  role?: unknown;
}

export function Mark() {
  return <div className="mark">Z</div>;
}

export function Brand() {
  return (
    <div className="brand">
      <Mark />
      <div className="brand-name">
        <strong>ZANDREL</strong>
        <small>ZANDREL</small>
      </div>
    </div>
  );
}

export function userInitial(user: SessionUser): string {
  const name = text(user.name);
  const source = name !== '' ? name : text(user.email);
  return source.slice(0, 1).toUpperCase();
}

export function UserButton({ user, onSignOut }: { user: SessionUser; onSignOut: () => void }) {
  const who = text(user.name) || text(user.email);
  return (
    <button
      type="button"
      className="user"
      title="Sign out"
      onClick={onSignOut}
    >
      <span className="initial">{userInitial(user)}</span>
      <small>{text(user.role)}</small>
      <span className="sr-only">{who === '' ? 'Sign out' : `Sign out ${who}`}</span>
    </button>
  );
}
