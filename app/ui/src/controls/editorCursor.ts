// "Line l, column c" of a code editor's main cursor, kept up to date on every change of the
// selection, the text or the focus.
import { useMemo, useRef, useState } from "react";
import { EditorView } from "@codemirror/view";
import type { EditorState, Extension } from "@codemirror/state";

export function cursorText(state: EditorState): string {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return `Line ${line.number}, column ${head - line.from + 1}`;
}

export function useCursor(): [string, Extension] {
  const [where, setWhere] = useState("Line 1, column 1");
  const set = useRef(setWhere);
  const follower = useMemo(() => EditorView.updateListener.of((u) => {
    if (u.selectionSet || u.docChanged || u.focusChanged) set.current(cursorText(u.state));
  }), []);
  return [where, follower];
}
