import type { FormEvent } from 'react';

import { ErrorRegion } from '../common/ErrorRegion';
import { Mark } from './common';

export interface SignInForm {
  email: string;
  password: string;
  remember: boolean;
}

export function SignIn(props: {
  form: SignInForm;
  error: string;
  onChange: (form: SignInForm) => void;
  onSubmit: () => void;
}) {
  const { form, error, onChange, onSubmit } = props;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <main className="auth-shell">
      <div className="auth-card">
        <Mark />
        <div className="eyebrow">ZANDREL AI</div>
        <h1>Welcome to Zandrel</h1>
        <p className="muted">Your secure local coding workspace.</p>
        <form onSubmit={submit}>
          <label>
            Email
            <input
              type="email"
              required
              autoComplete="username"
              value={form.email}
              onChange={(e) => onChange({ ...form, email: e.target.value })}
            />
          </label>
          <label>
            Password
            <input
              type="password"
              required
              autoComplete="current-password"
              value={form.password}
              onChange={(e) => onChange({ ...form, password: e.target.value })}
            />
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={form.remember}
              onChange={(e) => onChange({ ...form, remember: e.target.checked })}
            />
            {' Keep me signed in securely'}
          </label>
          <ErrorRegion error={error} />
          <button type="submit" className="primary">
            Sign in
          </button>
        </form>
      </div>
    </main>
  );
}
