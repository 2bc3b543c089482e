// Sign-in: the session restored at page start, the sign-in form and sign-out.

import { useEffect, useRef, useState } from 'react';

import { failureText } from '../agent/loop';
import type { SignInForm } from '../screens/SignIn';
import type { SessionUser } from '../screens/common';
import { invoke, isObject } from './answers';

// `afterRestore` runs once the session is known (the recent projects are asked for only then).
export function useSignIn(afterRestore: () => Promise<void>) {
  const [user, setUser] = useState<SessionUser | null | undefined>(undefined);
  const [form, setForm] = useState<SignInForm>({ email: '', password: '', remember: true });
  const [formError, setFormError] = useState('');

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      let restored: SessionUser | null = null;
      try {
        const answer = await invoke('auth_restore');
        restored = isObject(answer) ? (answer as SessionUser) : null;
      } catch {
        restored = null;
      }
      setUser(restored);
      await afterRestore();
    })();
    // Once, at page start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submitSignIn = async () => {
    setFormError('');
    try {
      const answer = await invoke('auth_login', { email: form.email, password: form.password, remember: form.remember });
      if (isObject(answer)) {
        // The password has served its purpose; the page keeps no copy of it.
        setForm((f) => ({ ...f, password: '' }));
        setUser(answer as SessionUser);
      }
    } catch (failure) {
      setFormError(failureText(failure));
    }
  };

  const signOut = async () => {
    try {
      await invoke('auth_logout');
      // Whoever sits at the machine next must type the password again.
      setForm((f) => ({ ...f, password: '' }));
      setUser(null);
    } catch {
      // The user stays signed in.
    }
  };

  return { user, form, setForm, formError, submitSignIn, signOut };
}
