// Local storage access that never throws: when storage is unavailable the page keeps working
// from memory and reads give nothing. Every key the page uses begins "zorva.".

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const safeStorage = {
  getItem(key: string): string | null {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key: string, value: string): void {
    try {
      store()?.setItem(key, value);
    } catch {
      /* a full or blocked storage loses this write only */
    }
  },
  removeItem(key: string): void {
    try {
      store()?.removeItem(key);
    } catch {
      /* ignored, as above */
    }
  },
};

/** Copies only the known fields of a stored object over the defaults. */
export function overlay<S extends object>(defaults: S, stored: unknown): S {
  const out = { ...defaults };
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    for (const k of Object.keys(defaults) as (keyof S)[]) {
      if (Object.prototype.hasOwnProperty.call(stored, k)) out[k] = (stored as S)[k];
    }
  }
  return out;
}
