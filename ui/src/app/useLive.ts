import { useCallback, useRef, useState } from 'react';

// A state value whose latest value is also readable at once, between awaits of the agent loop.
export function useLive<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((next: T | ((previous: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (previous: T) => T)(ref.current) : next;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, set, ref] as const;
}

export type LiveSetter<T> = (next: T | ((previous: T) => T)) => void;
