// A file's diff drawn from its patch: hunk headers, numbered rows with syntax colours and changed
// words, unified or side by side.
import { Fragment, useMemo } from "react";
import { hiddenBefore, parsePatch, rowLine, splitRows, type DiffLine, type Hunk } from "./diffModel";
import { highlightHunks, segments, type Span } from "./syntax";

function Text({ line, spans }: { line: DiffLine; spans?: Span[] }) {
  return (
    <>
      {segments(line.text, spans, line.changed).map((s, i) => (
        <span key={i} className={[s.cls, s.changed && "dk-diff-word"].filter(Boolean).join(" ") || undefined}>{s.text}</span>
      ))}
      {line.noNewline && <span className="dk-diff-nonl"> No newline at end of file</span>}
    </>
  );
}

const sign = { add: "+", del: "−", ctx: " " } as const;
const heard = { add: "Added: ", del: "Removed: ", ctx: "" } as const;

function UnifiedRow({ line, spans }: { line: DiffLine; spans?: Span[] }) {
  return (
    <div className={`dk-diff-row dk-diff-${line.kind}`} data-line={rowLine(line) ?? ""}>
      <span className="dk-diff-num" aria-hidden="true">{line.old ?? ""}</span>
      <span className="dk-diff-num" aria-hidden="true">{line.new ?? ""}</span>
      <span className="dk-diff-sign" aria-hidden="true">{sign[line.kind]}</span>
      <span className="dk-diff-text"><span className="sr-only">{heard[line.kind]}</span><Text line={line} spans={spans} /></span>
    </div>
  );
}

function Half({ line, spans, side }: { line?: DiffLine; spans?: Span[]; side: "old" | "new" }) {
  if (!line) return <span className="dk-diff-half dk-diff-blank" />;
  return (
    <span className={`dk-diff-half dk-diff-${line.kind}`}>
      <span className="dk-diff-num" aria-hidden="true">{(side === "old" ? line.old : line.new) ?? ""}</span>
      <span className="dk-diff-text"><span className="sr-only">{heard[line.kind]}</span><Text line={line} spans={spans} /></span>
    </span>
  );
}

export const hunkHeader = (h: Hunk) => `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@${h.label ? ` ${h.label}` : ""}`;

export function DiffView({ path, patch, split, whole, showWhole }: { path: string; patch: string; split: boolean; whole: boolean; showWhole: () => void }) {
  const hunks = useMemo(() => parsePatch(patch), [patch]);
  const colours = useMemo(() => highlightHunks(path, hunks), [path, hunks]);
  return (
    <div className={`dk-diff${split ? " dk-diff-split" : ""}`} data-diff={path}>
      {hunks.map((h, k) => {
        const hidden = hiddenBefore(hunks, k);
        return (
          <Fragment key={k}>
            {hidden > 0 && !whole && (
              <button type="button" className="dk-diff-more" onClick={showWhole}>Show {hidden} unchanged {hidden === 1 ? "line" : "lines"}</button>
            )}
            <div className="dk-diff-hunk">{hunkHeader(h)}</div>
            <div className="dk-diff-rows">
              {split
                ? splitRows(h.lines).map((r, i) => (
                    <div key={i} className="dk-diff-row" data-line={(r.right ? rowLine(r.right) : r.left && rowLine(r.left)) ?? ""}>
                      <Half line={r.left} spans={r.left && colours.get(r.left)} side="old" />
                      <Half line={r.right} spans={r.right && colours.get(r.right)} side="new" />
                    </div>
                  ))
                : h.lines.map((l, i) => <UnifiedRow key={i} line={l} spans={colours.get(l)} />)}
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
