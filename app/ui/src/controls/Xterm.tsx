// A terminal emulator view: xterm.js drawn with WebGL, or with its own renderer where WebGL isn't
// there. It waits for its font, fits its box once per frame and reports its size in cells.
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { Terminal, type ITheme } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import "./codeViews.css";

export interface Cells { cols: number; rows: number }

export interface XtermHandle {
  write: (data: string | Uint8Array) => void;
  clear: () => void;
  focus: () => void;
  size: () => Cells | null;
}

export type Renderer = "webgl" | "dom";

const SCROLLBACK = 10_000;
// What waits for the emulator to start; past it the oldest writes go, as scrollback would drop them.
const QUEUE_LIMIT = 4 << 20;
const FONT_FRAMES = 60;
const FONT_SIZE = 12.5;

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const knowsFace = (family: string) => [...document.fonts].some((f) => f.family.replace(/["']/g, "") === family);

// The Geist Mono rules can come after the page's first script: a few frames for them, then both
// faces loaded, so the cells are measured in the right font.
async function terminalFont(): Promise<void> {
  for (let i = 0; i < FONT_FRAMES && !knowsFace("Geist Mono"); i++) await frame();
  await Promise.all([`${FONT_SIZE}px "Geist Mono"`, `bold ${FONT_SIZE}px "Geist Mono"`].map((f) => document.fonts.load(f).catch(() => [])));
  await frame();
}

function themeOf(s: CSSStyleDeclaration): ITheme {
  const v = (name: string, fallback: string) => s.getPropertyValue(name).trim() || fallback;
  const bg = v("--dk-code", "#0f151e"), ink = v("--dk-code-ink", "#d9dee4"), muted = v("--dk-code-muted", "#8a96a6");
  const fault = v("--dk-code-fault", "#ff6b70"), signal = v("--dk-code-signal", "#f5b54a"), link = v("--dk-code-link", "#39c2c9");
  return { background: bg, foreground: ink, cursor: ink, cursorAccent: bg, selectionBackground: v("--dk-code-rule", "#2e3a4b"),
    black: bg, brightBlack: muted, white: ink, brightWhite: ink, red: fault, brightRed: fault, yellow: signal, brightYellow: signal, cyan: link, brightCyan: link };
}

export function Xterm({ label, readOnly = false, dim = false, cells, onData, onResize, onFocus, onReady, ref }: {
  label: string; readOnly?: boolean; dim?: boolean; cells?: Cells;
  onData?: (text: string) => void; onResize?: (cols: number, rows: number) => void; onFocus?: () => void;
  onReady?: (renderer: Renderer) => void; ref?: Ref<XtermHandle>;
}) {
  const outer = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const waiting = useRef<{ chunks: (string | Uint8Array)[]; bytes: number }>({ chunks: [], bytes: 0 });
  const handlers = useRef({ onData, onResize, onFocus, onReady });
  handlers.current = { onData, onResize, onFocus, onReady };
  const fixed = useRef(cells);
  fixed.current = cells;
  const refit = useRef<() => void>(() => {});

  useImperativeHandle(ref, () => ({
    write: (data) => {
      if (term.current) return term.current.write(data);
      const q = waiting.current;
      q.chunks.push(data);
      q.bytes += data.length;
      while (q.bytes > QUEUE_LIMIT && q.chunks.length > 1) q.bytes -= q.chunks.shift()!.length;
    },
    clear: () => term.current?.clear(),
    focus: () => term.current?.focus(),
    size: () => (term.current ? { cols: term.current.cols, rows: term.current.rows } : null),
  }), []);

  useEffect(() => {
    const el = inner.current;
    if (!el) return;
    let gone = false;
    let stop = () => {};
    void terminalFont().then(() => {
      if (gone) return;
      const styles = getComputedStyle(document.documentElement);
      const still = readOnly || matchMedia("(prefers-reduced-motion: reduce)").matches;
      const t = new Terminal({
        disableStdin: readOnly, cursorBlink: !still, cursorStyle: readOnly ? "underline" : "block", cursorInactiveStyle: readOnly ? "none" : "outline",
        scrollback: SCROLLBACK, fontSize: FONT_SIZE, lineHeight: 1.25,
        fontFamily: styles.getPropertyValue("--dk-font-terminal").trim() || "monospace", theme: themeOf(styles),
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
        // Without WebGL the emulator's own renderer draws.
      }
      outer.current?.setAttribute("data-renderer", renderer);
      t.textarea?.setAttribute("aria-label", label);
      term.current = t;
      for (const chunk of waiting.current.chunks) t.write(chunk);
      waiting.current = { chunks: [], bytes: 0 };

      let reported: Cells | null = null;
      let pending = 0;
      const fitNow = () => {
        pending = 0;
        if (!el.isConnected || el.clientWidth === 0 || el.clientHeight === 0) return;
        const want = fixed.current;
        try {
          if (want) {
            if (t.cols !== want.cols || t.rows !== want.rows) t.resize(want.cols, want.rows);
          } else fit.fit();
        } catch {
          // A box without a size yet fits on its next change.
          return;
        }
        if (!reported || reported.cols !== t.cols || reported.rows !== t.rows) {
          reported = { cols: t.cols, rows: t.rows };
          handlers.current.onResize?.(t.cols, t.rows);
        }
      };
      const schedule = () => {
        if (!pending) pending = requestAnimationFrame(fitNow);
      };
      refit.current = schedule;
      const data = t.onData((d) => !readOnly && handlers.current.onData?.(d));
      const focus = () => handlers.current.onFocus?.();
      t.textarea?.addEventListener("focus", focus);
      const watch = new ResizeObserver(schedule);
      watch.observe(el);
      schedule();
      handlers.current.onReady?.(renderer);
      stop = () => {
        if (pending) cancelAnimationFrame(pending);
        refit.current = () => {};
        watch.disconnect();
        t.textarea?.removeEventListener("focus", focus);
        data.dispose();
        t.dispose();
        term.current = null;
      };
    });
    return () => {
      gone = true;
      stop();
    };
  }, [readOnly]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => term.current?.textarea?.setAttribute("aria-label", label), [label]);
  useEffect(() => refit.current(), [cells?.cols, cells?.rows]);

  return (
    <div ref={outer} className={`dk-terminal${dim ? " dim" : ""}`} role="group" aria-label={label}>
      <div ref={inner} className="dk-terminal-inner" />
    </div>
  );
}
