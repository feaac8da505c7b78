// The Markdown editor of notes and task descriptions, on the page's own surface: headings sized,
// marks dimmed, tags and note links drawn as they will read, code in the monospaced face; lists
// continue and indent, the formatting keys run, [[ and # suggest, and pictures go to a keeper.
import { useEffect, useImperativeHandle, useRef, type CSSProperties, type Ref } from "react";
import { Annotation, Compartment, EditorSelection, EditorState, Prec, RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView, highlightActiveLine, keymap, placeholder as placeholderText, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { autocompletion, completionKeymap, completionStatus, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { command, continueMarkup, indentList, pasteLink, type Edited, type MarkdownCommand } from "./markdownCommands";
import { marks } from "./noteMarkup";
import "./markdownEditor.css";

export interface MarkdownEditorHandle {
  focus: () => void;
  goToLine: (line: number) => void;
  goToEnd: () => void;
  scrollToLine: (line: number) => void;
  topLine: () => number;
  run: (cmd: MarkdownCommand | "image") => void;
  insert: (text: string) => void;
}

export const PICTURE_KINDS = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const outside = Annotation.define<boolean>();

// One edit for a command's whole-text result: the stretch that differs, so undo takes it back at once.
function editFor(view: EditorView, e: Edited) {
  const old = view.state.doc.toString();
  let from = 0;
  while (from < old.length && from < e.text.length && old[from] === e.text[from]) from++;
  let end = 0;
  while (end < old.length - from && end < e.text.length - from && old[old.length - 1 - end] === e.text[e.text.length - 1 - end]) end++;
  view.dispatch({ changes: { from, to: old.length - end, insert: e.text.slice(from, e.text.length - end) },
    selection: EditorSelection.range(e.sel.from, e.sel.to), scrollIntoView: true, userEvent: "input.format" });
  return true;
}
const sel = (view: EditorView) => ({ from: view.state.selection.main.from, to: view.state.selection.main.to });
const format = (cmd: MarkdownCommand) => (view: EditorView) => {
  const e = command(view.state.doc.toString(), sel(view), cmd);
  return e ? editFor(view, e) : false;
};

// A picture's Markdown on a line of its own, the caret after it.
function insertBlock(view: EditorView, at: number, markdown: string) {
  const doc = view.state.doc;
  const before = at > 0 && doc.sliceString(at - 1, at) !== "\n" ? "\n" : "";
  const after = doc.sliceString(at, at + 1) === "\n" ? "" : "\n";
  view.dispatch({ changes: { from: at, insert: before + markdown + after }, selection: { anchor: at + before.length + markdown.length }, scrollIntoView: true });
}

const FENCE = /^\s{0,3}(`{3,}|~{3,})/;
const HEADING = /^(#{1,6})(?=\s|$)/;
const LIST = /^(\s*)([-*+]|\d{1,9}[.)])\s(\[[ xX]\]\s)?/;
const QUOTE = /^\s{0,3}>/;
const INLINE = /(\*\*|__|~~)(?=\S)([^\n]*?\S)\1|`[^`\n]+`/g;

// Block marks for the lines in view; tags and links come from the whole text, found again on each change.
function decorate(view: EditorView): DecorationSet {
  const doc = view.state.doc;
  const text = doc.toString();
  const found = marks(text);
  const fenced = new Map<number, "first" | "inner" | "last">();
  let open = -1;
  for (let n = 1; n <= doc.lines; n++) {
    if (!FENCE.test(doc.line(n).text)) { if (open > 0) fenced.set(n, "inner"); continue; }
    if (open < 0) { open = n; fenced.set(n, "first"); } else { fenced.set(n, "last"); open = -1; }
  }
  const ranges: { from: number; to: number; deco: Decoration }[] = [];
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to;) {
      const line = doc.lineAt(pos);
      const fence = fenced.get(line.number);
      if (fence) ranges.push({ from: line.from, to: line.from, deco: Decoration.line({ class: `dk-mde-fence dk-mde-fence-${fence}` }) });
      else {
        const h = HEADING.exec(line.text);
        if (h) {
          ranges.push({ from: line.from, to: line.from, deco: Decoration.line({ class: h[1].length <= 3 ? `dk-mde-h dk-mde-h${h[1].length}` : "dk-mde-h" }) });
          ranges.push({ from: line.from, to: line.from + h[1].length, deco: Decoration.mark({ class: "dk-mde-mark" }) });
        } else if (/^\s*\|/.test(line.text)) ranges.push({ from: line.from, to: line.from, deco: Decoration.line({ class: "dk-mde-table" }) });
        const l = LIST.exec(line.text);
        if (l) ranges.push({ from: line.from + l[1].length, to: line.from + l[0].length, deco: Decoration.mark({ class: "dk-mde-mark dk-mde-list" }) });
        const q = QUOTE.exec(line.text);
        if (q && !l) ranges.push({ from: line.from, to: line.from + q[0].length, deco: Decoration.mark({ class: "dk-mde-mark" }) });
        for (const m of line.text.matchAll(INLINE)) {
          const at = line.from + m.index!;
          if (m[0].startsWith("`")) ranges.push({ from: at, to: at + m[0].length, deco: Decoration.mark({ class: "dk-mde-code" }) });
          else {
            const n = m[1].length;
            ranges.push({ from: at, to: at + n, deco: Decoration.mark({ class: "dk-mde-mark" }) });
            ranges.push({ from: at + n, to: at + m[0].length - n, deco: Decoration.mark({ class: m[1] === "~~" ? "dk-mde-strike" : "dk-mde-strong" }) });
            ranges.push({ from: at + m[0].length - n, to: at + m[0].length, deco: Decoration.mark({ class: "dk-mde-mark" }) });
          }
        }
      }
      pos = line.to + 1;
    }
  }
  for (const t of found.tags) ranges.push({ from: t.from, to: t.to, deco: Decoration.mark({ class: "dk-mde-tag" }) });
  for (const k of found.links) ranges.push({ from: k.from, to: k.to, deco: Decoration.mark({ class: "dk-mde-link" }) });
  for (const p of found.images) ranges.push({ from: p.from, to: p.to, deco: Decoration.mark({ class: "dk-mde-picture" }) });
  ranges.sort((a, b) => a.from - b.from || (a.deco.startSide ?? 0) - (b.deco.startSide ?? 0));
  const out = new RangeSetBuilder<Decoration>();
  for (const r of ranges) out.add(r.from, r.to, r.deco);
  return out.finish();
}

const decorations = ViewPlugin.fromClass(class {
  decorations: DecorationSet;
  constructor(view: EditorView) { this.decorations = decorate(view); }
  update(u: ViewUpdate) { if (u.docChanged || u.viewportChanged) this.decorations = decorate(u.view); }
}, { decorations: (v) => v.decorations });

export function MarkdownEditor({ label, value, onChange, placeholder, titles = [], tags = [], keepPicture, pickPicture, onTopLine, readOnly = false, handle, className, style }: {
  label: string; value: string; onChange: (text: string) => void; placeholder?: string; titles?: readonly string[]; tags?: readonly string[];
  // A picture to the Markdown that shows it; none when it was refused (the keeper says why).
  keepPicture?: (file: File) => Promise<string | undefined>;
  pickPicture?: () => Promise<string | undefined>;
  onTopLine?: (line: number) => void; readOnly?: boolean; handle?: Ref<MarkdownEditorHandle>; className?: string; style?: CSSProperties;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const inputs = useRef({ onChange, titles, tags, keepPicture, pickPicture, onTopLine });
  inputs.current = { onChange, titles, tags, keepPicture, pickPicture, onTopLine };
  const editable = useRef(new Compartment());
  const top = useRef(1);
  // Each picture to the keeper in turn; its Markdown goes in unless refused or the editor went meanwhile.
  const keep = async (v: EditorView, files: File[], at: () => number) => {
    for (const f of files) {
      const md = await inputs.current.keepPicture?.(f);
      if (md && view.current === v) insertBlock(v, at(), md);
    }
  };

  useEffect(() => {
    const suggest = (ctx: CompletionContext): CompletionResult | null => {
      const link = ctx.matchBefore(/(?:^|[^\\])\[\[[^[\]\n|]*/);
      if (link) {
        const start = link.from + link.text.indexOf("[[") + 2;
        const closed = ctx.state.doc.sliceString(ctx.pos, ctx.pos + 2) === "]]";
        return { from: start, filter: true, options: inputs.current.titles.map((t) => ({ label: t, type: "note",
          apply: (v: EditorView, _c: unknown, from: number, to: number) => {
            const insert = closed ? t : `${t}]]`;
            v.dispatch({ changes: { from, to, insert }, selection: { anchor: from + t.length + 2 } });
          } })) };
      }
      const tag = ctx.matchBefore(/(?:^|\s)#[\p{L}][\p{L}\p{N}_\-/]*/u);
      if (tag) {
        const start = tag.from + tag.text.indexOf("#");
        return { from: start, filter: true, options: inputs.current.tags.map((t) => ({ label: `#${t}`, type: "tag" })) };
      }
      return null;
    };
    const pictures = (list: FileList | null | undefined) => [...(list ?? [])].filter((f) => PICTURE_KINDS.includes(f.type));
    let frame = 0;
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          history(), EditorView.lineWrapping, highlightActiveLine(), decorations,
          placeholderText(placeholder ?? ""),
          EditorView.contentAttributes.of({ "aria-label": label, "aria-multiline": "true", spellcheck: "true" }),
          editable.current.of(EditorState.readOnly.of(readOnly)),
          autocompletion({ override: [suggest], icons: true }),
          Prec.high(keymap.of([
            // With suggestions open, Enter takes the one chosen.
            { key: "Enter", run: (x) => { if (completionStatus(x.state) === "active") return false; const e = continueMarkup(x.state.doc.toString(), sel(x)); return e ? editFor(x, e) : false; } },
            { key: "Tab", run: (x) => { const e = indentList(x.state.doc.toString(), sel(x), 1); return e ? editFor(x, e) : false; } },
            { key: "Shift-Tab", run: (x) => { const e = indentList(x.state.doc.toString(), sel(x), -1); return e ? editFor(x, e) : false; } },
            { key: "Mod-b", run: format("bold") }, { key: "Mod-i", run: format("italic") }, { key: "Mod-e", run: format("code") },
            { key: "Mod-Shift-x", run: format("strike") },
            { key: "Mod-Shift-7", run: format("numbered") }, { key: "Mod-Shift-8", run: format("bullet") }, { key: "Mod-Shift-9", run: format("checklist") },
          ])),
          keymap.of([...completionKeymap, ...defaultKeymap, ...historyKeymap]),
          EditorView.updateListener.of((u) => {
            if (u.docChanged && !u.transactions.some((t) => t.annotation(outside))) inputs.current.onChange(u.state.doc.toString());
          }),
          EditorView.domEventHandlers({
            paste: (e, x) => {
              const files = pictures(e.clipboardData?.files);
              if (files.length) { e.preventDefault(); void keep(x, files, () => x.state.selection.main.head); return true; }
              const made = pasteLink(x.state.doc.toString(), sel(x), e.clipboardData?.getData("text/plain") ?? "");
              if (made) { e.preventDefault(); return editFor(x, made); }
              return false;
            },
            drop: (e, x) => {
              const files = pictures(e.dataTransfer?.files);
              if (!files.length) return false;
              e.preventDefault();
              const at = x.posAtCoords({ x: e.clientX, y: e.clientY }) ?? x.state.selection.main.head;
              void keep(x, files, () => Math.min(at, x.state.doc.length));
              return true;
            },
            scroll: (_e, x) => {
              if (frame) return false;
              frame = requestAnimationFrame(() => {
                frame = 0;
                const line = x.state.doc.lineAt(x.lineBlockAtHeight(x.scrollDOM.scrollTop - x.documentPadding.top).from).number;
                if (line !== top.current) { top.current = line; inputs.current.onTopLine?.(line); }
              });
              return false;
            },
          }),
        ],
      }),
    });
    view.current = v;
    return () => { cancelAnimationFrame(frame); v.destroy(); view.current = null; };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // A value from outside replaces the text; the echo of our own is left alone.
  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== value) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value }, annotations: outside.of(true) });
  }, [value]);
  useEffect(() => { view.current?.dispatch({ effects: editable.current.reconfigure(EditorState.readOnly.of(readOnly)) }); }, [readOnly]);

  useImperativeHandle(handle, () => ({
    focus: () => view.current?.focus(),
    goToLine: (line) => {
      const v = view.current;
      if (!v || line < 1 || line > v.state.doc.lines) return;
      const at = v.state.doc.line(line).from;
      v.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "start", yMargin: 16 }) });
      v.focus();
    },
    goToEnd: () => {
      const v = view.current;
      if (!v) return;
      v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true });
      v.focus();
    },
    scrollToLine: (line) => {
      const v = view.current;
      if (!v) return;
      const at = v.state.doc.line(Math.max(1, Math.min(line, v.state.doc.lines))).from;
      v.dispatch({ effects: EditorView.scrollIntoView(at, { y: "start" }) });
    },
    topLine: () => top.current,
    run: (cmd) => {
      const v = view.current;
      if (!v) return;
      if (cmd !== "image") { format(cmd)(v); v.focus(); return; }
      const at = v.state.selection.main.head;
      if (inputs.current.pickPicture) { void inputs.current.pickPicture().then((md) => md && view.current === v && insertBlock(v, at, md)); return; }
      const chooser = document.createElement("input");
      chooser.type = "file";
      chooser.accept = PICTURE_KINDS.join(",");
      chooser.onchange = () => { const f = chooser.files?.[0]; if (f) void keep(v, [f], () => at); };
      chooser.click();
    },
    insert: (text) => {
      const v = view.current;
      if (!v) return;
      v.dispatch(v.state.replaceSelection(text), { scrollIntoView: true });
      v.focus();
    },
  }), []);

  return <div ref={host} className={className ? `dk-mde ${className}` : "dk-mde"} style={style} />;
}
