// The rail beside an open note: its outline, the notes linking to it, its pictures and its dates.
import { Icon } from "@quenlo/icons";
import type { NoteHeading } from "../../controls/markdown/noteTree";
import type { NoteDetail } from "./notes";
import { dayAndTime, shortDay, shortImageName, sizeText } from "./notesFormat";

export function NoteDetails({ note, outline, inView, goToHeading, open, updatedOf, imageUrl, words }: {
  note: NoteDetail; outline: NoteHeading[]; inView?: number; goToHeading: (h: NoteHeading) => void; open: (id: string) => void;
  updatedOf: (id: string) => number | undefined; imageUrl: (name: string) => string | undefined; words: number;
}) {
  return (
    <aside className="dk-note-details" aria-label="Details">
      {outline.length > 0 && (
        <section aria-label="Outline">
          <h2 className="dk-note-rail-head">Outline</h2>
          <ul>{outline.map((h, i) => (
            <li key={h.id} style={{ paddingLeft: `${Math.max(0, Math.max(h.level, 2) - 2) * 12}px` }}>
              <button type="button" className={i === inView ? "dk-note-rail-item on" : "dk-note-rail-item"} aria-current={i === inView ? "location" : undefined}
                onClick={() => goToHeading(h)}>{h.text || "Untitled section"}</button>
            </li>
          ))}</ul>
        </section>
      )}
      {note.backlinks.length > 0 && (
        <section aria-label="Linked from">
          <h2 className="dk-note-rail-head">Linked from</h2>
          <ul>{note.backlinks.map((b) => {
            const when = updatedOf(b.id);
            return (
              <li key={b.id}>
                <button type="button" className="dk-note-rail-item" onClick={() => open(b.id)}>
                  <Icon name="notes" size={14} /><span className="dk-note-rail-name">{b.title || "Untitled"}</span>
                  {when !== undefined && <span className="dk-muted">{shortDay(when)}</span>}
                </button>
              </li>
            );
          })}</ul>
        </section>
      )}
      {note.images.length > 0 && (
        <section aria-label="Images">
          <h2 className="dk-note-rail-head">Images</h2>
          <ul>{note.images.map((p) => {
            const url = imageUrl(p.name);
            return (
              <li key={p.name} className="dk-note-rail-image">
                {url ? <img src={url} alt="" /> : <span className="dk-note-rail-thumb"><Icon name="picture" size={16} /></span>}
                <span className="dk-mono dk-note-rail-name" title={p.name}>{shortImageName(p.name)}</span>
                <span className="dk-muted">{sizeText(p.bytes)}</span>
              </li>
            );
          })}</ul>
        </section>
      )}
      <section aria-label="About">
        <h2 className="dk-note-rail-head">About</h2>
        <dl className="dk-note-about">
          <dt>Words</dt><dd>{words.toLocaleString("en-US")}</dd>
          <dt>Created</dt><dd>{shortDay(note.createdMs)}</dd>
          <dt>Updated</dt><dd>{dayAndTime(note.updatedMs)}</dd>
        </dl>
      </section>
    </aside>
  );
}
