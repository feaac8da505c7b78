// A code editor on CodeMirror 6: a language, `{{variables}}` marked, a line marked, completion of
// given names and the page's own Run and Stop keys.
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { EditorState, StateEffect, StateField, type Extension, RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView, keymap, lineNumbers, placeholder as placeholderText, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { autocompletion, type CompletionContext } from "@codemirror/autocomplete";
import { json } from "@codemirror/lang-json";
import { php } from "@codemirror/lang-php";
import { VARIABLE } from "./variables";

export type CodeLanguage = "php" | "json" | "plain";

export interface CodeEditorHandle {
  goToLine: (line: number) => void;
  focus: () => void;
}

const setMarked = StateEffect.define<number | null>();
const markedLine = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects)
      if (e.is(setMarked)) {
        const n = e.value;
        deco = n && n >= 1 && n <= tr.state.doc.lines ? Decoration.set([Decoration.line({ class: "dk-code-marked" }).range(tr.state.doc.line(n).from)]) : Decoration.none;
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

const languageOf = (l: CodeLanguage): Extension => (l === "php" ? php({ plain: true }) : l === "json" ? json() : []);

export function CodeEditor({ value, onChange, label, language = "plain", rows = 8, markVariables = false, words = [], markLine, onRun, onStop, readOnly = false, placeholder, ref }: {
  value: string; onChange: (text: string) => void; label: string; language?: CodeLanguage; rows?: number;
  markVariables?: boolean; words?: string[]; markLine?: number | null; onRun?: () => void; onStop?: () => void;
  readOnly?: boolean; placeholder?: string; ref?: Ref<CodeEditorHandle>;
}) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const live = useRef({ onChange, onRun, onStop, words });
  live.current = { onChange, onRun, onStop, words };

  useImperativeHandle(ref, () => ({
    goToLine: (n) => {
      const v = view.current;
      if (!v || n < 1 || n > v.state.doc.lines) return;
      const at = v.state.doc.line(n).from;
      v.dispatch({ selection: { anchor: at }, scrollIntoView: true });
      v.focus();
    },
    focus: () => view.current?.focus(),
  }), []);

  useEffect(() => {
    if (!box.current) return;
    const complete = (ctx: CompletionContext) => {
      const word = ctx.matchBefore(/[\w$:.]+/);
      if (!word || (word.from === word.to && !ctx.explicit) || live.current.words.length === 0) return null;
      return { from: word.from, options: live.current.words.map((w) => ({ label: w, type: "variable" })) };
    };
    const v = new EditorView({
      parent: box.current,
      state: EditorState.create({
        doc: value,
        extensions: [
          keymap.of([
            { key: "Mod-Enter", run: () => (live.current.onRun?.(), !!live.current.onRun) },
            { key: "Mod-.", run: () => (live.current.onStop?.(), !!live.current.onStop) },
          ]),
          lineNumbers(), history(), bracketMatching(), syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
          languageOf(language), markedLine, markVariables ? variables : [],
          autocompletion({ override: [complete] }),
          placeholder ? placeholderText(placeholder) : [],
          EditorState.readOnly.of(readOnly),
          EditorView.contentAttributes.of({ "aria-label": label }),
          EditorView.updateListener.of((u) => u.docChanged && live.current.onChange(u.state.doc.toString())),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, [language, readOnly]); // eslint-disable-line react-hooks/exhaustive-deps

  // A value changed from outside replaces the text; the editor's own edits already match it.
  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== value) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value } });
  }, [value]);
  useEffect(() => {
    view.current?.dispatch({ effects: setMarked.of(markLine ?? null) });
  }, [markLine, language]);

  return <div ref={box} className="dk-code-editor" style={{ minHeight: `${rows * 19 + 8}px` }} />;
}
