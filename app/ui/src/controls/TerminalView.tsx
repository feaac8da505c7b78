// A terminal emulator view: xterm.js drawn with WebGL, or with the DOM renderer where WebGL isn't
// there. It fits its box and reports its size in cells.
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";

export interface TerminalHandle {
  write: (data: string | Uint8Array) => void;
  clear: () => void;
  focus: () => void;
}

const token = (s: CSSStyleDeclaration, name: string, fallback: string) => s.getPropertyValue(name).trim() || fallback;

export type Renderer = "webgl" | "dom";

export function TerminalView({ label, readOnly = false, dim = false, onData, onResize, onFocus, onReady, ref }: {
  label: string; readOnly?: boolean; dim?: boolean;
  onData?: (text: string) => void; onResize?: (cols: number, rows: number) => void; onFocus?: () => void;
  onReady?: (renderer: Renderer) => void; ref?: Ref<TerminalHandle>;
}) {
  const box = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const handlers = useRef({ onData, onResize, onFocus, onReady });
  handlers.current = { onData, onResize, onFocus, onReady };

  useImperativeHandle(ref, () => ({
    write: (data) => term.current?.write(data),
    clear: () => term.current?.clear(),
    focus: () => term.current?.focus(),
  }), []);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const styles = getComputedStyle(document.documentElement);
    const t = new Terminal({
      disableStdin: readOnly, cursorBlink: !readOnly, convertEol: false, scrollback: 5000, fontSize: 13,
      fontFamily: styles.getPropertyValue("--dk-font-terminal").trim() || "monospace",
      theme: { background: token(styles, "--dk-code", "#0f151e"), foreground: token(styles, "--dk-code-ink", "#d9dee4"), cursor: token(styles, "--dk-code-ink", "#d9dee4") },
    });
    const fit = new FitAddon();
    t.loadAddon(fit);
    t.open(el);
    let renderer: Renderer = "dom";
    try {
      const gl = new WebglAddon();
      gl.onContextLoss(() => gl.dispose());
      t.loadAddon(gl);
      renderer = "webgl";
    } catch {
      // Without WebGL the DOM renderer draws.
    }
    el.dataset.renderer = renderer;
    term.current = t;
    t.textarea?.setAttribute("aria-label", label);
    const data = t.onData((d) => !readOnly && handlers.current.onData?.(d));
    const size = t.onResize(({ cols, rows }) => handlers.current.onResize?.(cols, rows));
    const focus = () => handlers.current.onFocus?.();
    t.textarea?.addEventListener("focus", focus);
    const refit = () => {
      try {
        if (el.clientWidth > 0 && el.clientHeight > 0) fit.fit();
      } catch {
        // A box without size yet fits on its next change.
      }
    };
    const watch = new ResizeObserver(refit);
    watch.observe(el);
    refit();
    handlers.current.onResize?.(t.cols, t.rows);
    handlers.current.onReady?.(renderer);
    return () => {
      watch.disconnect();
      t.textarea?.removeEventListener("focus", focus);
      data.dispose();
      size.dispose();
      t.dispose();
      term.current = null;
    };
  }, [readOnly]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => term.current?.textarea?.setAttribute("aria-label", label), [label]);

  return <div ref={box} className={`dk-terminal${dim ? " dim" : ""}`} role="group" aria-label={label} />;
}
