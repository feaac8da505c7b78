// Stretches of an editor's text drawn in a style (regex matches, a token's parts, URL parts).
export interface EditorMark { from: number; to: number; style: string }

// Marks fitted to a text of `length` characters: clipped, the empty and unstyled ones left out,
// in the order the editor's decorations need (start, then end).
export function fittedMarks(marks: readonly EditorMark[], length: number): EditorMark[] {
  return marks
    .map((m) => ({ from: Math.max(0, Math.min(m.from, length)), to: Math.max(0, Math.min(m.to, length)), style: m.style }))
    .filter((m) => m.style && m.to > m.from)
    .sort((a, b) => a.from - b.from || a.to - b.to);
}

export const SCRATCH_LANGUAGES = ["php", "python", "ruby", "typeScript", "go"] as const;
export type ScratchLanguage = (typeof SCRATCH_LANGUAGES)[number];
export type EditorLanguage = ScratchLanguage | "json" | "plain";

// A scratchpad driver's language as the editor's; a language this interface doesn't know shows plain.
export const scratchEditorLanguage = (language?: string): EditorLanguage =>
  (SCRATCH_LANGUAGES as readonly string[]).includes(language ?? "") ? (language as ScratchLanguage) : "plain";
