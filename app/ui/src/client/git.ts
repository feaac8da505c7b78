// Splitting the answers of Git writes: the site's changes, and beside them a note and what was discarded.
type Raw = Record<string, unknown>;

export interface Written { changes?: Raw; note?: string; discarded?: unknown[] }

export function written(raw: Raw): Written {
  const { note, discarded, ...rest } = raw;
  const out: Written = {};
  if ("state" in rest) out.changes = rest;
  if (typeof note === "string") out.note = note;
  if (Array.isArray(discarded) && discarded.length > 0) out.discarded = discarded;
  return out;
}

export function committed(raw: Raw): Raw {
  if (raw.outcome !== "committed") return raw;
  const { outcome: _o, commit, message, output, hooksRan, ...rest } = raw;
  return { outcome: "committed", commit, message, output, hooksRan: hooksRan === true, ...written(rest) };
}

export function pushed(raw: Raw): Raw {
  if (raw.outcome !== "pushed") return raw;
  const { outcome: _o, pushed: where, ...rest } = raw;
  return { outcome: "pushed", pushed: where, ...written(rest) };
}
