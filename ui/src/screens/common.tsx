// Small pieces shared by the screens: the mark, the brand and the user button.

export interface SessionUser {
  name?: unknown;
  email?: unknown;
  role?: unknown;
}

// The last non-empty piece of a path split at "/" and "\", or the whole text.
export function baseName(path: string): string {
  const pieces = String(path).split(/[\\/]/).filter((piece) => piece.length > 0);
  return pieces.length > 0 ? pieces[pieces.length - 1] : String(path);
}

export function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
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

// An error box inside a live region that is always in place, so that a new error is announced.
export function ErrorRegion({ error }: { error: string }) {
  return (
    <div className="alerts" role="alert">
      {error !== '' && <div className="error">{error}</div>}
    </div>
  );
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
