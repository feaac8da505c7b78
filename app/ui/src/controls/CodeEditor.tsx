// A code editor on CodeMirror 6, on the dark code surface: the scratchpad languages and JSON, a
// marked error line, marks over stretches of text, completion of given names and the page's own
// Run and Stop keys. Made once per view; its inputs are applied as they change.
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { Annotation, Compartment, EditorState, Prec, RangeSetBuilder, StateEffect, StateField, type Extension } from "@codemirror/state";
import {
  Decoration, EditorView, drawSelection, highlightActiveLine, keymap, lineNumbers as lineNumberGutter,
  placeholder as placeholderText, ViewPlugin, type DecorationSet, type ViewUpdate,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, HighlightStyle, indentOnInput, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, type CompletionContext } from "@codemirror/autocomplete";
import { tags as t } from "@lezer/highlight";
import { json } from "@codemirror/lang-json";
import { php } from "@codemirror/lang-php";
import { python } from "@codemirror/lang-python";
import { go } from "@codemirror/lang-go";
import { javascript } from "@codemirror/lang-javascript";
import { ruby } from "@codemirror/legacy-modes/mode/ruby";
import { fittedMarks, type EditorLanguage, type EditorMark } from "./editorMarks";
import { VARIABLE } from "./variables";
import "./codeViews.css";

export type { EditorLanguage, EditorMark } from "./editorMarks";

export interface CodeEditorHandle {
  focus: () => void;
  goToLine: (line: number) => void;
  setSelection: (from: number, to?: number) => void;
}

const rubyMode = StreamLanguage.define(ruby);
function grammarOf(language: EditorLanguage): Extension {
  switch (language) {
    case "json": return json();
    case "plain": return [];
    case "php": return php({ plain: true });
    case "python": return python();
    case "go": return go();
    case "ruby": return rubyMode;
    default: return javascript({ typescript: true });
  }
}

const codeColours = HighlightStyle.define([
  { tag: [t.keyword, t.bool, t.null, t.controlKeyword, t.moduleKeyword, t.operatorKeyword, t.definitionKeyword, t.modifier, t.self], color: "var(--dk-code-link)" },
  { tag: [t.string, t.special(t.string), t.regexp, t.character], color: "var(--dk-code-string)" },
  { tag: [t.variableName, t.number, t.atom, t.special(t.variableName)], color: "var(--dk-code-signal)" },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.propertyName], color: "var(--dk-code-strong)" },
  { tag: [t.className, t.typeName, t.namespace, t.definition(t.typeName)], color: "var(--dk-code-strong)", fontWeight: "560" },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: "var(--dk-code-muted)" },
  { tag: t.invalid, color: "var(--dk-code-fault)" },
]);

// A text set from outside is the owner's already: it isn't reported back as an edit.
const fromOutside = Annotation.define<boolean>();

// The error was about the code before: any change of the text drops it.
const setErrorLine = StateEffect.define<number | null>();
const errorLineField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    if (tr.docChanged) deco = Decoration.none;
    for (const e of tr.effects)
      if (e.is(setErrorLine)) {
        const n = e.value;
        deco = n && n >= 1 && n <= tr.state.doc.lines ? Decoration.set([Decoration.line({ class: "dk-code-marked" }).range(tr.state.doc.line(n).from)]) : Decoration.none;
      }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

const setMarks = StateEffect.define<readonly EditorMark[]>();
const marksField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects)
      if (e.is(setMarks)) {
        const b = new RangeSetBuilder<Decoration>();
        for (const m of fittedMarks(e.value, tr.state.doc.length)) b.add(m.from, m.to, Decoration.mark({ class: `dk-mark dk-mark-${m.style}` }));
        deco = b.finish();
      }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

const variableMark = Decoration.mark({ class: "dk-var" });
function variableDecorations(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.doc.sliceString(from, to);
    for (const m of text.matchAll(new RegExp(VARIABLE.source, "g"))) b.add(from + m.index, from + m.index + m[0].length, variableMark);
  }
  return b.finish();
}
const variables = ViewPlugin.fromClass(class {
  decorations: DecorationSet;
  constructor(view: EditorView) { this.decorations = variableDecorations(view); }
  update(u: ViewUpdate) { if (u.docChanged || u.viewportChanged) this.decorations = variableDecorations(u.view); }
}, { decorations: (v) => v.decorations });

export function CodeEditor({ value, onChange, label, language = "plain", rows = 8, marksVariables = false, names = [], errorLine, onRun, onStop,
  readOnly = false, placeholder, bare = false, lineNumbers = true, wrap = false, marks, extensions, ref }: {
  value: string; onChange?: (text: string) => void; label: string; language?: EditorLanguage; rows?: number;
  marksVariables?: boolean; names?: string[]; errorLine?: number | null; onRun?: () => void; onStop?: () => void;
  readOnly?: boolean; placeholder?: string; bare?: boolean; lineNumbers?: boolean; wrap?: boolean;
  marks?: readonly EditorMark[]; extensions?: Extension; ref?: Ref<CodeEditorHandle>;
}) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const live = useRef({ onChange, onRun, onStop, names });
  live.current = { onChange, onRun, onStop, names };
  const parts = useRef({
    grammar: new Compartment(), readOnly: new Compartment(), label: new Compartment(),
    placeholder: new Compartment(), gutter: new Compartment(), wrap: new Compartment(),
  });
  const showNumbers = !bare && lineNumbers;
  const settings = { grammar: grammarOf(language), readOnly: EditorState.readOnly.of(readOnly),
    // An explicit tab stop, so a scrolled editor is known to be reachable by keyboard.
    label: EditorView.contentAttributes.of({ "aria-label": label, tabindex: "0" }), placeholder: placeholder ? placeholderText(placeholder) : [],
    gutter: showNumbers ? lineNumberGutter() : [], wrap: wrap ? EditorView.lineWrapping : [] };

  useImperativeHandle(ref, () => ({
    focus: () => view.current?.focus(),
    goToLine: (n) => {
      const v = view.current;
      if (!v || n < 1 || n > v.state.doc.lines) return;
      v.dispatch({ selection: { anchor: v.state.doc.line(n).from }, scrollIntoView: true });
      v.focus();
    },
    setSelection: (from, to) => {
      const v = view.current;
      if (!v) return;
      const clamp = (n: number) => Math.max(0, Math.min(n, v.state.doc.length));
      v.dispatch({ selection: { anchor: clamp(from), head: clamp(to ?? from) }, scrollIntoView: true });
      v.focus();
    },
  }), []);

  useEffect(() => {
    if (!box.current) return;
    const complete = (ctx: CompletionContext) => {
      const word = ctx.matchBefore(/[\w$:.]+/);
      if (!word || (word.from === word.to && !ctx.explicit) || live.current.names.length === 0) return null;
      return { from: word.from, options: live.current.names.map((w) => ({ label: w, type: "variable" })) };
    };
    const c = parts.current;
    const v = new EditorView({
      parent: box.current,
      state: EditorState.create({
        doc: value,
        extensions: [
          Prec.highest(keymap.of([
            { key: "Mod-Enter", run: () => (live.current.onRun?.(), !!live.current.onRun) },
            { key: "Mod-.", run: () => (live.current.onStop?.(), !!live.current.onStop) },
            indentWithTab,
          ])),
          c.gutter.of(settings.gutter), history(), drawSelection(), highlightActiveLine(), bracketMatching(), closeBrackets(), indentOnInput(),
          syntaxHighlighting(codeColours),
          keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, ...completionKeymap]),
          c.grammar.of(settings.grammar), errorLineField, marksField, marksVariables ? variables : [],
          autocompletion({ override: [complete] }),
          c.placeholder.of(settings.placeholder), c.readOnly.of(settings.readOnly), c.label.of(settings.label), c.wrap.of(settings.wrap),
          EditorView.updateListener.of((u) => {
            if (u.docChanged && !u.transactions.some((t) => t.annotation(fromOutside))) live.current.onChange?.(u.state.doc.toString());
          }),
          extensions ?? [],
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const follow = (part: keyof typeof settings) => view.current?.dispatch({ effects: parts.current[part].reconfigure(settings[part]) });
  useEffect(() => follow("grammar"), [language]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => follow("readOnly"), [readOnly]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => follow("label"), [label]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => follow("placeholder"), [placeholder]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => follow("gutter"), [showNumbers]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => follow("wrap"), [wrap]); // eslint-disable-line react-hooks/exhaustive-deps

  // A value changed from outside replaces the text; the editor's own edits already match it.
  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== value) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value }, annotations: fromOutside.of(true) });
  }, [value]);
  useEffect(() => {
    view.current?.dispatch({ effects: setErrorLine.of(errorLine ?? null) });
  }, [errorLine]);
  useEffect(() => {
    view.current?.dispatch({ effects: setMarks.of(marks ?? []) });
  }, [marks, value]);

  return <div ref={box} className="dk-code-editor" data-language={language} style={{ minHeight: `${rows * 22 + 26}px` }} />;
}
