// Texts drawn from values that come loosely typed from the native side or the model.

// The last non-empty piece of a path split at "/" and "\", or the whole text.
export function baseName(path: string): string {
  const pieces = String(path).split(/[\\/]/).filter((piece) => piece.length > 0);
  return pieces.length > 0 ? pieces[pieces.length - 1] : String(path);
}

export function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}
