// Notes as the daemon answers them, and the rename notice.
export interface NoteItem { id: string; title: string; site?: string; by: string; changedBy?: string; createdMs: number; updatedMs: number; pinned: boolean; tags: string[]; snippet: string }
export interface NoteDetail {
  id: string; title: string; body: string; site?: string; by: string; changedBy?: string; createdMs: number; updatedMs: number; pinned: boolean; tags: string[];
  images: { name: string; mime: string; bytes: number }[];
  links: { title: string; id?: string }[]; backlinks: { id: string; title: string }[]; linksUpdated: number;
}

export function linksNotice(n: Pick<NoteDetail, "linksUpdated"> | undefined): string | undefined {
  const count = n?.linksUpdated ?? 0;
  if (count <= 0) return undefined;
  return `Links in ${count === 1 ? "1 other note" : `${count} other notes`} now use the new title`;
}
