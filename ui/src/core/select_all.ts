// Ctrl+A (Cmd+A) would select the whole window in the web engine, labels and buttons included.
// It keeps that meaning in a text field, and where a screen gives the key a meaning of its own
// (the file list selects its rows and takes the key first); anywhere else it does nothing.
// Page thread only.

/** A field whose own text Ctrl+A selects: a text input, a text area, an editable element. */
export function isTextEntry(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el instanceof HTMLTextAreaElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return !['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'].includes(el.type);
}

/** Listens on the document (after the screens' own handlers) until the answer is called. */
export function guardSelectAll(doc: Document = document): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.altKey || e.shiftKey || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'a') return;
    if (isTextEntry(e.target)) return;
    e.preventDefault();
  };
  doc.addEventListener('keydown', onKey);
  return () => doc.removeEventListener('keydown', onKey);
}
