import { ErrorRegion } from '../common/ErrorRegion';
import { baseName } from '../common/text';
import { Brand, UserButton, type SessionUser } from './common';

export function Home(props: {
  user: SessionUser;
  recent: string[];
  error: string;
  onOpen: (path?: string) => void;
  onSignOut: () => void;
}) {
  const { user, recent, error, onOpen, onSignOut } = props;
  return (
    <div className="home">
      <header>
        <Brand />
        <UserButton user={user} onSignOut={onSignOut} />
      </header>
      <main>
        <section className="hero">
          <div className="eyebrow">ZANDREL</div>
          <h1>Build and change software with AI.</h1>
          <p>Your projects stay on this computer. Zandrel only reads files needed for the task.</p>
          <div className="home-actions">
            <button type="button" className="primary" onClick={() => onOpen()}>
              Open project
            </button>
          </div>
          <ErrorRegion error={error} />
        </section>
        <section className="recent">
          <h2>Recent projects</h2>
          {recent.length === 0 ? (
            <div className="empty">Projects you open will appear here.</div>
          ) : (
            recent.map((path, i) => (
              <button type="button" className="recent-row" key={`${i}:${path}`} onClick={() => onOpen(path)}>
                <span className="diamond">◆</span>
                <span className="recent-text">
                  <strong>{baseName(path)}</strong>
                  <small>{path}</small>
                </span>
                <span className="arrow">→</span>
              </button>
            ))
          )}
        </section>
      </main>
    </div>
  );
}
