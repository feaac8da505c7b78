// Notes: a searchable list beside the open note, which saves as the user types.
import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Menu, type MenuItem } from "../../controls/Menu";
import { Markdown, type NoteActions } from "../../controls/markdown/Markdown";
import { scan, titleKey } from "../../controls/markdown/noteMarkup";
import { toggleTask } from "../../controls/markdown/noteTree";
import { Waiting } from "../../controls/Waiting";
import { useGo, useRouteParams } from "../../placeHooks";
import { ScreenFrame } from "../ScreenFrame";
import { addImage, useNoteImages } from "./noteImages";
import { linksNotice, type NoteItem, type NoteDetail } from "./notes";
import type { MarkdownCommand } from "../../controls/markdown/markdownCommands";
import { MarkdownEditor, type MarkdownEditorHandle } from "../../controls/markdown/MarkdownEditor";
import { shortcut } from "../../shell/keys";
import { hasWaiting, onWaiting, retrySave, saveStamp, takeWaiting } from "./saveQueue";
import { keepLayout, LIST_PX, RAIL_FITS, RAIL_PX, readLayout, SPLIT_MIN, SPLIT_SHARE, within, type NotesMode, type NotesSort } from "./notesLayout";
import { NoteDetails } from "./NoteDetails";
import { agentMark, creditLine, shortDay, wordCount, wordsText } from "./notesFormat";
import { Icon } from "@quenlo/icons";
import { noteOutline, type NoteHeading } from "../../controls/markdown/noteTree";
import { Splitter } from "../../panels/Splitter";
import { useWidthOf } from "../../controls/useWidth";
import "./notes.css";

export const SAVE_PAUSE_MS = 600;
const SORTS: { value: NotesSort; label: string }[] = [{ value: "updated", label: "Updated" }, { value: "created", label: "Created" }, { value: "title", label: "Title" }];

export function NotesScreen() {
  const client = useClient();
  const go = useGo();
  const params = useRouteParams();
  const open = params.get("id") ?? undefined;
  const sites = useWyvel((s) => s.sites);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<NotesSort>(() => readLayout().sort);
  const [sortMenu, setSortMenu] = useState<{ x: number; y: number } | undefined>();
  const [listHidden, setListHidden] = useState(() => readLayout().listHidden);
  const [listWidth, setListWidth] = useState(() => readLayout().list);
  const dragFrom = useRef(listWidth);
  const listNow = useRef(listWidth);
  listNow.current = listWidth;
  const showList = (shown: boolean) => { setListHidden(!shown); keepLayout({ listHidden: !shown }); };
  const onTag = (t: string) => { setSearch(`#${t}`); showList(true); };
  const [items, setItems] = useState<NoteItem[] | undefined>();
  // A deleted note stays out of sight while its delete can still be undone.
  const [hidden, setHidden] = useState<string | undefined>();
  useEffect(() => {
    let live = true;
    // A search in the Updated order lists by best match, so it sends no order.
    const q = search.trim();
    const read = () => client.notes({ ...(q && { q }), ...(!(q && sort === "updated") && { sort }) }).then((n) => live && Array.isArray(n) && setItems(n as NoteItem[]), () => live && setItems((x) => x ?? []));
    read();
    const off = client.onEvent((e) => e.type === "notes" && read());
    return () => {
      live = false;
      off();
    };
  }, [client, search, sort]);
  // What [[ and # suggest: every title and tag, read again whenever notes change; a failed read keeps the last.
  const [known, setKnown] = useState<{ titles: { id: string; title: string }[]; tags: string[] }>({ titles: [], tags: [] });
  useEffect(() => {
    const read = () => {
      void client.noteTitles().then((t) => Array.isArray(t) && setKnown((k) => ({ ...k, titles: t as { id: string; title: string }[] })), () => {});
      void client.noteTags().then((t) => Array.isArray(t) && setKnown((k) => ({ ...k, tags: (t as (string | { tag: string })[]).map((x) => (typeof x === "string" ? x : x.tag)) })), () => {});
    };
    read();
    return client.onEvent((e) => e.type === "notes" && read());
  }, [client]);
  const add = async () => {
    try {
      const n = (await client.addNote({ title: "New note", body: "" })) as { id: string };
      go(`/notes?id=${encodeURIComponent(n.id)}&edit=1`);
    } catch {
      // The client has shown why.
    }
  };
  return (
    <ScreenFrame name="notes" title="Notes" actions={<Button variant="primary" icon="plus" onClick={add}>New note</Button>}>
      <div className={listHidden ? "dk-notes list-hidden" : "dk-notes"} style={listHidden ? undefined : { gridTemplateColumns: `${listWidth}px 1px minmax(0, 1fr)` }}>
        {!listHidden && <nav className="dk-note-list" aria-label="Notes">
          <div className="dk-note-list-head">
            <input className="dk-field" type="search" aria-label="Search notes" placeholder="Search notes" value={search} onChange={(e) => setSearch(e.target.value)} />
            <Button size="small" variant="quiet" icon="sort" label={`Sort: ${SORTS.find((x) => x.value === sort)!.label}`} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setSortMenu({ x: r.left, y: r.bottom + 4 }); }} />
            <Button size="small" variant="quiet" icon="collapse" label="Hide list" onClick={() => showList(false)} />
            {sortMenu && <Menu label="Sort notes" at={sortMenu} onClose={() => setSortMenu(undefined)}
              items={SORTS.map((x) => ({ label: x.label, checked: x.value === sort, radio: true, run: () => { setSort(x.value); keepLayout({ sort: x.value }); } }))} />}
          </div>
          {!items ? <Waiting /> : items.length === 0 ? (
            <p className="dk-muted">{search.trim() ? `No notes match “${search.trim()}”.` : "Nothing written down yet. New note starts one; Quenlo's chat and coding agents can add notes too."}</p>
          ) : (
            <NoteRows items={items.filter((n) => n.id !== hidden)} searching={!!search.trim()} open={open} choose={(n) => go(`/notes?id=${encodeURIComponent(n)}`)}
              onTag={onTag} domainOf={(site) => (site ? sites.find((x) => x.id === site)?.domain ?? `${site}.test` : undefined)} />
          )}
        </nav>}
        {!listHidden && <Splitter orientation="vertical" label="Resize the notes list" value={listWidth} readout={`${listWidth} px`}
          onStart={() => (dragFrom.current = listWidth)} onMove={(d) => setListWidth((listNow.current = Math.round(within(dragFrom.current + d, LIST_PX))))}
          onCommit={() => keepLayout({ list: listNow.current })} onReset={() => { setListWidth(LIST_PX.reset); keepLayout({ list: LIST_PX.reset }); }} />}
        {open && open !== hidden ? <NotePane key={open} id={open} fresh={params.get("edit") === "1"} updatedOf={(n) => items?.find((x) => x.id === n)?.updatedMs}
          titles={known.titles.filter((x) => x.id !== open).map((x) => x.title)} tags={known.tags} onTag={onTag} listHidden={listHidden} showList={() => showList(true)} onDelete={(n) => {
          setHidden(n.id);
          go("/notes");
          let undone = false;
          client.reportNotice("Note deleted", {
            label: "Undo",
            run: () => { undone = true; setHidden(undefined); go(`/notes?id=${encodeURIComponent(n.id)}`); },
            onExpire: () => { if (!undone) void client.deleteNote(n.id).catch(() => {}).finally(() => setHidden((h) => (h === n.id ? undefined : h))); },
          });
        }} /> : listHidden ? <p className="dk-muted dk-note-none"><Button size="small" onClick={() => showList(true)}>Show list</Button></p>
          : items?.length ? <p className="dk-muted dk-note-none">Choose a note to read it.</p> : null}
      </div>
    </ScreenFrame>
  );
}

const TOOL_GROUPS: { cmd: MarkdownCommand | "image"; label: string; icon?: "heading" | "bold" | "italic" | "link" | "quote" | "table" | "picture"; glyph?: string; keys?: string }[][] = [
  [{ cmd: "heading", label: "Heading", icon: "heading" }, { cmd: "bold", label: "Bold", icon: "bold", keys: shortcut("B") }, { cmd: "italic", label: "Italic", icon: "italic", keys: shortcut("I") },
    { cmd: "code", label: "Code", glyph: "`", keys: shortcut("E") }, { cmd: "link", label: "Link", icon: "link" }],
  [{ cmd: "bullet", label: "Bulleted list", glyph: "•", keys: shortcut("8", { shift: true }) }, { cmd: "numbered", label: "Numbered list", glyph: "1.", keys: shortcut("7", { shift: true }) },
    { cmd: "checklist", label: "Checklist", glyph: "☐", keys: shortcut("9", { shift: true }) }],
  [{ cmd: "quote", label: "Quote", icon: "quote" }, { cmd: "codeBlock", label: "Code block", glyph: "```" }, { cmd: "table", label: "Table", icon: "table" }, { cmd: "image", label: "Image", icon: "picture" }],
];

// Without a search, pinned notes first, then the rest under "Recent"; a search keeps the daemon's order.
function NoteRows({ items, searching, open, choose, onTag, domainOf }: { items: NoteItem[]; searching: boolean; open?: string; choose: (id: string) => void; onTag: (tag: string) => void; domainOf: (site?: string) => string | undefined }) {
  const rows = (list: NoteItem[]) => <ul>{list.map((n) => (
    <li key={n.id}>
      <button type="button" className={n.id === open ? "dk-note-item on" : "dk-note-item"} aria-current={n.id === open ? "page" : undefined}
        onClick={() => choose(n.id)}>
        <span className="dk-strong">{n.title || "Untitled"}{agentMark(n) && <span className="dk-note-agent" title={agentMark(n)}><Icon name="sparkle" size={12} label={agentMark(n)} /></span>}</span>
        <span className="dk-muted">{n.snippet}</span>
        <span className="dk-muted dk-note-when">{[domainOf(n.site), shortDay(n.updatedMs)].filter(Boolean).join(" · ")}</span>
      </button>
      {n.tags[0] && <Button size="small" variant="quiet" className="dk-note-row-tag" aria-label={`Notes tagged ${n.tags[0]}`} onClick={() => onTag(n.tags[0]!)}>#{n.tags[0]}</Button>}
    </li>
  ))}</ul>;
  const pinned = searching ? [] : items.filter((n) => n.pinned);
  if (!pinned.length) return rows(items);
  const rest = items.filter((n) => !n.pinned);
  return <>
    <h2 className="dk-note-group dk-muted">Pinned</h2>{rows(pinned)}
    {rest.length > 0 && <><h2 className="dk-note-group dk-muted">Recent</h2>{rows(rest)}</>}
  </>;
}

function NotePane({ id, fresh, onTag, onDelete, listHidden, showList, updatedOf, titles, tags }: {
  id: string; fresh: boolean; onTag: (tag: string) => void; onDelete: (note: NoteDetail) => void; listHidden: boolean; showList: () => void;
  updatedOf: (id: string) => number | undefined; titles: string[]; tags: string[];
}) {
  const client = useClient();
  const go = useGo();
  const imageUrl = useNoteImages(client);
  const [mode, setMode] = useState<NotesMode>(() => (fresh ? "edit" : readLayout().mode));
  const [details, setDetails] = useState(() => readLayout().details);
  const [share, setShare] = useState(() => readLayout().split);
  const shareFrom = useRef(share);
  const shareNow = useRef(share);
  shareNow.current = share;
  const [paneRef, paneWidth] = useWidthOf<HTMLElement>();
  const [workRef, workWidth] = useWidthOf<HTMLDivElement>();
  const preview = useRef<HTMLDivElement>(null);
  const [inView, setInView] = useState(0);
  const editorTop = useRef(1);
  const [missing, setMissing] = useState<string>();
  const [note, setNote] = useState<NoteDetail | undefined>();
  const [failed, setFailed] = useState<string | undefined>();
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [state, setState] = useState<"saved" | "saving" | "Not saved">("saved");
  const pending = useRef<{ title?: string; body?: string }>({});
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const titleField = useRef<HTMLInputElement>(null);
  const editor = useRef<MarkdownEditorHandle>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | undefined>();
  const [siteMenu, setSiteMenu] = useState<{ x: number; y: number } | undefined>();
  const sites = useWyvel((s) => s.sites);
  const inFlight = useRef(0);
  const typedAt = useRef(0);
  useEffect(() => {
    let live = true;
    client.note(id).then((n) => {
      if (!live) return;
      const d = n as NoteDetail;
      setNote(d);
      setTitle(d.title);
      setBody(d.body);
      if (fresh) requestAnimationFrame(() => titleField.current?.select());
    }, () => live && setFailed("That note was deleted."));
    // Changes made elsewhere show while nothing typed here waits to be saved.
    const unsaved = () => Object.keys(pending.current).length > 0 || inFlight.current > 0 || hasWaiting(id);
    const off = client.onEvent((e) => {
      if (e.type !== "notes" || unsaved()) return;
      const asked = typedAt.current;
      client.note(id).then((n) => {
        if (!live || asked !== typedAt.current || unsaved()) return;
        const d = n as NoteDetail;
        setNote(d);
        setTitle(d.title);
        setBody(d.body);
      }, () => {});
    });
    // The queue's retries report back while the note is open.
    const offQueue = onWaiting(id, {
      saved: (n) => { if (!live) return; setNote(n); if (!unsaved()) setState("saved"); },
      gaveUp: (patch) => { if (!live) return; pending.current = { ...patch, ...pending.current }; setState("Not saved"); },
    });
    return () => {
      live = false;
      off();
      offQueue();
    };
  }, [client, id, fresh]);
  const flush = async () => {
    clearTimeout(timer.current);
    const patch = { ...takeWaiting(id), ...pending.current };
    if (!Object.keys(patch).length) return;
    pending.current = {};
    setState("saving");
    inFlight.current += 1;
    const stamp = saveStamp();
    try {
      const saved = (await client.updateNote(id, patch)) as NoteDetail;
      const notice = linksNotice(saved);
      if (notice) client.reportNotice(notice);
      setState(Object.keys(pending.current).length ? "saving" : "saved");
    } catch {
      // Tried again after a while, even once the note has closed.
      retrySave(client, id, patch, patch.title ?? title, stamp);
      setState("Not saved");
    } finally {
      inFlight.current -= 1;
    }
  };
  // Whatever is typed is sent once the pause ends, and on leaving the note.
  const later = (p: { title?: string; body?: string }) => {
    typedAt.current += 1;
    pending.current = { ...pending.current, ...p };
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void flush(), SAVE_PAUSE_MS);
  };
  useEffect(() => () => void flush(), []);
  const shown = useDeferredValue(body);
  const noteLinks = note?.links;
  const actions = useMemo<NoteActions>(() => ({
    onToggleTask: (line) => setBody((b) => { const next = toggleTask(b, line); if (next !== b) later({ body: next }); return next; }),
    onTag,
    imageUrl,
    onOpenNote: async (title) => {
      const key = titleKey(title);
      let to = noteLinks?.find((l) => l.id && titleKey(l.title) === key)?.id;
      if (!to) {
        const all = (await client.noteTitles().catch(() => [])) as { id: string; title: string }[];
        to = Array.isArray(all) ? all.find((n) => titleKey(n.title) === key)?.id : undefined;
      }
      if (to && to !== id) go(`/notes?id=${encodeURIComponent(to)}`);
      else if (!to) setMissing(title);
    },
  }), [client, go, id, imageUrl, noteLinks, onTag]); // eslint-disable-line react-hooks/exhaustive-deps
  const pick = (m: NotesMode) => { setMode(m); keepLayout({ mode: m }); };
  // Narrow, a remembered Split shows the Markdown alone; the rail needs room beside it.
  const measured = paneWidth > 0;
  const splitFits = !measured || paneWidth >= SPLIT_MIN;
  const shownMode: NotesMode = mode === "split" && !splitFits ? "edit" : mode;
  const railMode = shownMode === "edit" ? undefined : shownMode;
  const railFits = railMode !== undefined && (!measured || paneWidth >= RAIL_FITS[railMode]);
  const railOn = railMode !== undefined && railFits && details[railMode];
  const outline = useMemo(() => noteOutline(shown), [shown]);
  const words = useMemo(() => wordCount(shown), [shown]);
  // The heading in view: in Preview by what is drawn at its top, otherwise by the editor's top line.
  const headingAtTop = () => {
    if (shownMode === "preview") {
      const box = preview.current;
      if (!box) return 0;
      const top = box.getBoundingClientRect().top;
      const heads = [...box.querySelectorAll<HTMLElement>("h1, h2, h3, h4, h5, h6")];
      let at = 0;
      heads.forEach((h, i) => { if (h.getBoundingClientRect().top - top <= 24) at = i; });
      return at;
    }
    let at = 0;
    outline.forEach((h, i) => { if (h.line <= editorTop.current) at = i; });
    return at;
  };
  useEffect(() => { setInView(headingAtTop()); }, [shown, workWidth, shownMode, share, railOn]); // eslint-disable-line react-hooks/exhaustive-deps
  // Split follows the editor: the last block that starts at or above its top line sits 16 px down.
  const followEditor = (line: number) => {
    if (line === editorTop.current) return;
    editorTop.current = line;
    setInView(headingAtTop());
    const box = preview.current;
    if (shownMode !== "split" || !box) return;
    let block: HTMLElement | undefined;
    for (const el of box.querySelectorAll<HTMLElement>("[data-line]")) if (Number(el.dataset.line) <= line) block = el;
    box.scrollTop = block ? block.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop - 16 : 0;
  };
  const goToHeading = (h: NoteHeading) => {
    if (shownMode === "preview") {
      const el = preview.current?.querySelector<HTMLElement>(`#${CSS.escape(h.id)}`);
      const box = preview.current;
      if (el && box) box.scrollTop += el.getBoundingClientRect().top - box.getBoundingClientRect().top;
      return;
    }
    editor.current?.goToLine(h.line);
  };
  if (failed) return <p className="dk-muted dk-note-none">{failed}</p>;
  if (!note) return <Waiting />;
  const pin = () => {
    const was = note.pinned;
    setNote({ ...note, pinned: !was });
    client.updateNote(id, { pinned: !was }).then((n) => setNote(n as NoteDetail), () => setNote((x) => x && { ...x, pinned: was }));
  };
  const tagsShown = scan(shown).tags.slice(0, 2);
  // A tag is typed where the text ends, so the editor has to show.
  const addTag = () => {
    if (mode === "preview") pick(splitFits ? "split" : "edit");
    const typed = body;
    requestAnimationFrame(() => {
      editor.current?.goToEnd();
      editor.current?.insert(typed && !/\s$/.test(typed) ? " #" : "#");
    });
  };
  const domain = note.site ? sites.find((x) => x.id === note.site)?.domain ?? `${note.site}.test` : undefined;
  const chooseSite = (site: string) => {
    setNote({ ...note, site: site || undefined });
    client.updateNote(id, { site }).then((n) => setNote(n as NoteDetail), () => {});
  };
  const siteItems: MenuItem[] = [{ label: "No site", checked: !note.site, radio: true, run: () => chooseSite("") },
    ...sites.map((x) => ({ label: x.domain, mono: true, checked: note.site === x.id, radio: true, run: () => chooseSite(x.id) }))];
  const moreItems: MenuItem[] = [
    { label: "Ask about this note", icon: "chat", run: () => go(`/chat?ask=${encodeURIComponent(`About my note “${title}”: `)}`) },
    { label: "Copy as Markdown", icon: "copy", run: () => void navigator.clipboard.writeText(`# ${title}\n\n${body}`).then(() => client.reportNotice("Copied as Markdown"), () => client.reportError("Couldn't copy to the clipboard. Select the text and copy it yourself.")) },
    { kind: "separator" },
    { label: "Delete", icon: "trash", run: () => void flush().finally(() => onDelete(note)) },
  ];
  const run = (cmd: MarkdownCommand | "image") => editor.current?.run(cmd);
  return (
    <article ref={paneRef} className="dk-note-pane" aria-label={title || "Untitled"}>
      <div className="dk-note-head">
        {listHidden && <Button size="small" variant="quiet" icon="expand" label="Show list" onClick={showList} />}
        <input ref={titleField} className="dk-field dk-note-title" aria-label="Title" value={title}
          onChange={(e) => { setTitle(e.target.value); later({ title: e.target.value }); }}
          onBlur={() => void flush()} onKeyDown={(e) => e.key === "Enter" && void flush()} />
        <span className="dk-seg" role="group" aria-label="View">
          {(["edit", "split", "preview"] as const).filter((m) => m !== "split" || splitFits).map((m) => (
            <button key={m} type="button" aria-pressed={shownMode === m} onClick={() => pick(m)}>{m === "edit" ? "Edit" : m === "split" ? "Split" : "Preview"}</button>
          ))}
        </span>
        {railMode && railFits && <Button size="small" variant="quiet" icon="info" label="Details" aria-pressed={details[railMode]}
          onClick={() => { const next = { ...details, [railMode]: !details[railMode] }; setDetails(next); keepLayout({ details: next }); }} />}
        <Button size="small" variant="quiet" icon="pin" label="Pin" aria-pressed={note.pinned} onClick={pin} />
        <Button size="small" variant="quiet" icon="more" label="More" onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setMenu({ x: r.left, y: r.bottom + 4 }); }} />
        {menu && <Menu items={moreItems} at={menu} label={`More for ${title || "this note"}`} onClose={() => setMenu(undefined)} />}
        <span className="dk-muted" role="status">{state === "saving" ? "Saving…" : state === "saved" ? "Saved" : "Not saved"}</span>
      </div>
      <div className="dk-note-meta">
        <Button size="small" variant="quiet" aria-label={`Site: ${domain ?? "No site"}`} onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setSiteMenu({ x: r.left, y: r.bottom + 4 }); }}>
          <span className={domain ? "dk-mono" : "dk-muted"}>{domain ?? "No site"}</span>
        </Button>
        {siteMenu && <Menu label="Site of this note" at={siteMenu} items={siteItems} onClose={() => setSiteMenu(undefined)} />}
        {tagsShown.map((t) => <Button key={t} size="small" variant="quiet" onClick={() => onTag(t)}>#{t}</Button>)}
        <Button size="small" variant="quiet" icon="plus" label="Add a tag" onClick={addTag} />
        <span className="dk-muted dk-note-credit" title={creditLine(note)}>{creditLine(note)}</span>
      </div>
      {missing && (
        <div role="alert" className="dk-note-missing">
          No note called “{missing}”. Create it?{" "}
          <Button size="small" variant="primary" onClick={async () => {
            const title = missing;
            setMissing(undefined);
            try {
              const n = (await client.addNote({ title, ...(note.site && { site: note.site }) })) as { id: string };
              go(`/notes?id=${encodeURIComponent(n.id)}&edit=1`);
            } catch {
              // The client has shown why.
            }
          }}>Create note</Button>{" "}
          <Button size="small" onClick={() => setMissing(undefined)}>Not now</Button>
        </div>
      )}
      {shownMode !== "preview" && <div className="dk-note-tools" role="toolbar" aria-label="Formatting">
        {TOOL_GROUPS.map((group, g) => <span key={g} className="dk-note-tool-group">{group.map((tool) => (
          <Button key={tool.cmd} size="small" variant="quiet" icon={tool.icon} label={tool.label}
            title={tool.keys ? `${tool.label} (${tool.keys})` : tool.label} onMouseDown={(e) => e.preventDefault()} onClick={() => run(tool.cmd)}
            className={tool.icon ? undefined : "dk-note-glyph"} data-glyph={tool.glyph} />))}</span>)}
        {(!measured || paneWidth > 520) && <span className="dk-muted dk-note-words">{wordsText(words)}</span>}
      </div>}
      <div ref={workRef} className={`dk-note-work dk-note-mode-${shownMode}`}>
      {shownMode !== "preview" && <MarkdownEditor handle={editor} className="dk-note-editor" label="Note, in Markdown" placeholder="Write in Markdown. [[ links a note, # adds a tag."
        value={body} onChange={(text) => { setBody(text); later({ body: text }); }} titles={titles} tags={tags} keepPicture={(f) => addImage(client, f)} onTopLine={followEditor}
        style={shownMode === "split" ? { flex: "none", width: `calc((100% - ${railOn ? RAIL_PX + 1 : 1}px) * ${share})` } : undefined} />}
      {shownMode === "split" && <Splitter orientation="vertical" label="Resize the editor" value={Math.round(share * 100)} readout={`${Math.round(share * 100)} %`}
        onStart={() => (shareFrom.current = shareNow.current)}
        onMove={(d) => { const room = workWidth - (railOn ? RAIL_PX : 0); if (room > 0) setShare((shareNow.current = within(shareFrom.current + d / room, SPLIT_SHARE))); }}
        onCommit={() => keepLayout({ split: shareNow.current })} onReset={() => { setShare(SPLIT_SHARE.reset); keepLayout({ split: SPLIT_SHARE.reset }); }} />}
      {shownMode !== "edit" && (
        <div ref={preview} className="dk-note-preview selectable" role="region" tabIndex={0} aria-label="Preview" onScroll={() => shownMode === "preview" && setInView(headingAtTop())}>
          {shown.trim() ? <Markdown text={shown} variant="note" actions={actions} /> : <p className="dk-muted">Nothing written yet. Edit or Split to write this note.</p>}
        </div>
      )}
      {railOn && <NoteDetails note={note} outline={outline} inView={inView} goToHeading={goToHeading} open={(n) => go(`/notes?id=${encodeURIComponent(n)}`)}
        updatedOf={updatedOf} imageUrl={imageUrl} words={words} />}
      </div>
    </article>
  );
}
