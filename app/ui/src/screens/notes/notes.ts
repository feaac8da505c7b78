// Notes as the daemon answers them, the rename notice, and the editor's formatting commands.
export interface NoteItem { id: string; title: string; site?: string; by: string; updatedMs: number; pinned: boolean; tags: string[]; snippet: string }
export interface NoteDetail {
  id: string; title: string; body: string; site?: string; by: string; updatedMs: number; pinned: boolean; tags: string[];
  links: { title: string; id?: string }[]; backlinks: { id: string; title: string }[]; linksUpdated: number;
}

export function linksNotice(n: Pick<NoteDetail, "linksUpdated"> | undefined): string | undefined {
  const count = n?.linksUpdated ?? 0;
  if (count <= 0) return undefined;
  return `Links in ${count === 1 ? "1 other note" : `${count} other notes`} now use the new title`;
}

// Bold or italic around the chosen text; applied again to text already wrapped, it takes the
// marks off. The answer's range is the text between the marks.
export function wrapSelection(text: string, start: number, end: number, mark: string): { text: string; start: number; end: number } {
  const n = mark.length;
  const before = text.slice(0, start);
  const inner = text.slice(start, end);
  const after = text.slice(end);
  if (before.endsWith(mark) && after.startsWith(mark) && !(mark === "*" && before.endsWith("**") && after.startsWith("**")))
    return { text: before.slice(0, -n) + inner + after.slice(n), start: start - n, end: end - n };
  return { text: before + mark + inner + mark + after, start: start + n, end: end + n };
}
