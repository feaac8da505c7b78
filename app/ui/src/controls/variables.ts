// `{{variables}}` in a field's text.
export const VARIABLE = /\{\{\s*([A-Za-z0-9_$.-]+)\s*\}\}/g;

export type Piece = { text: string; variable?: string };

export function variablePieces(text: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const m of text.matchAll(VARIABLE)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    out.push({ text: m[0], variable: m[1] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

export function variablesIn(text: string): string[] {
  return [...new Set(variablePieces(text).flatMap((p) => (p.variable ? [p.variable] : [])))];
}
