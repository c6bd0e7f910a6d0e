// Turns any failure (the core's text, an Error, anything thrown) into the text the page shows.

export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const m = (failure as { message: unknown }).message;
    if (typeof m === 'string') return m;
  }
  return String(failure);
}
