const isPlain = (v: unknown): v is Record<string, unknown> => {
  if (v === null || typeof v !== "object") return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

// `next`, with every plain record and list deep-equal to its counterpart in `prev` replaced by
// that counterpart, so unchanged parts of a fresh state keep their identity.
export function keepUnchanged<T>(prev: unknown, next: T): T {
  if (Object.is(prev, next)) return next;
  if (Array.isArray(prev) && Array.isArray(next)) {
    const out = next.map((v, i) => keepUnchanged(prev[i], v));
    const same = out.length === prev.length && out.every((v, i) => Object.is(v, prev[i]));
    return (same ? prev : out) as T;
  }
  if (isPlain(prev) && isPlain(next)) {
    const out: Record<string, unknown> = {};
    let same = Object.keys(prev).length === Object.keys(next).length;
    for (const [k, v] of Object.entries(next)) {
      const kept = keepUnchanged(prev[k], v);
      out[k] = kept;
      if (!(k in prev) || !Object.is(kept, prev[k])) same = false;
    }
    return (same ? prev : out) as T;
  }
  return next;
}
