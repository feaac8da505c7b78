// A file's diff drawn from its patch: hunk headers, numbered rows with syntax colours and changed
// words, unified or side by side.
import { Fragment, useMemo, type ReactNode } from "react";
import { useNear } from "./near";
import { hiddenBefore, parsePatch, rowLine, splitRows, type DiffLine, type Hunk } from "./diffModel";
import { highlightHunks, segments, type Span } from "./syntax";
import { CommentButton, LineThread } from "./CommentViews";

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

// Comments sit on lines of the file as it is now, so removed lines have no button.
const commentLine = (line?: DiffLine) => (line && line.kind !== "del" ? line.new : undefined);

function UnifiedRow({ line, spans, comments }: { line: DiffLine; spans?: Span[]; comments: boolean }) {
  const at = comments ? commentLine(line) : undefined;
  return (
    <>
    <div className={`dk-diff-row dk-diff-${line.kind}`} data-line={rowLine(line) ?? ""}>
      {at !== undefined && <CommentButton line={at} />}
      <span className="dk-diff-num" aria-hidden="true">{line.old ?? ""}</span>
      <span className="dk-diff-num" aria-hidden="true">{line.new ?? ""}</span>
      <span className="dk-diff-sign" aria-hidden="true">{sign[line.kind]}</span>
      <span className="dk-diff-text"><span className="sr-only">{heard[line.kind]}</span><Text line={line} spans={spans} /></span>
    </div>
    {at !== undefined && <LineThread line={at} />}
    </>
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

// Rows are drawn in blocks, each only once it comes within reach of the view, so a diff of
// thousands of lines opens at once; a block not yet drawn holds its rows' height.
const BLOCK = 200;
const ROW_PX = 20;
function Block({ count, children }: { count: number; children: () => ReactNode }) {
  const [ref, near] = useNear<HTMLDivElement>("1200px 0px");
  return near ? <>{children()}</> : <div ref={ref} style={{ height: count * ROW_PX }} />;
}

function inBlocks<T>(items: T[], draw: (item: T, i: number) => ReactNode): ReactNode {
  if (items.length <= BLOCK) return items.map(draw);
  const blocks: ReactNode[] = [];
  for (let at = 0; at < items.length; at += BLOCK) {
    const part = items.slice(at, at + BLOCK);
    blocks.push(<Block key={at} count={part.length}>{() => part.map((item, i) => draw(item, at + i))}</Block>);
  }
  return blocks;
}

export const hunkHeader = (h: Hunk) => `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@${h.label ? ` ${h.label}` : ""}`;

export function DiffView({ path, patch, split, whole, showWhole, comments = false }: { path: string; patch: string; split: boolean; whole: boolean; showWhole: () => void; comments?: boolean }) {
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
                ? inBlocks(splitRows(h.lines), (r, i) => {
                    const at = comments ? commentLine(r.right) : undefined;
                    return (
                      <Fragment key={i}>
                        <div className="dk-diff-row" data-line={(r.right ? rowLine(r.right) : r.left && rowLine(r.left)) ?? ""}>
                          <Half line={r.left} spans={r.left && colours.get(r.left)} side="old" />
                          {at !== undefined && <CommentButton line={at} />}
                          <Half line={r.right} spans={r.right && colours.get(r.right)} side="new" />
                        </div>
                        {at !== undefined && <LineThread line={at} />}
                      </Fragment>
                    );
                  })
                : inBlocks(h.lines, (l, i) => <UnifiedRow key={i} line={l} spans={colours.get(l)} comments={comments} />)}
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
