// An error box inside a live region that is always in place, so that a new error is announced.
export function ErrorRegion({ error }: { error: string }) {
  return (
    <div className="alerts" role="alert">
      {error !== '' && <div className="error">{error}</div>}
    </div>
  );
}
