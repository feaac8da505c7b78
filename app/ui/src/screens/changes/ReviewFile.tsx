// The local model's review of one changed file (or its selected lines), which leaves its
// suggestions as comments under their lines.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { goMain } from "../../placeHooks";
import { useLanguageModel } from "../../shell/siteData";
import type { LineRange } from "./diffModel";

export type ReviewPhase = { kind: "idle" } | { kind: "noModel" } | { kind: "working" } | { kind: "nothing" } | { kind: "failed"; message: string };
export interface Review { phase: ReviewPhase; start: (selection?: LineRange) => void; stop: () => void; again: () => void }

export function useReview(site: string, path: string, reload: () => void): Review {
  const client = useClient();
  const model = useLanguageModel();
  const [phase, setPhase] = useState<ReviewPhase>({ kind: "idle" });
  const chosen = useRef<LineRange | undefined>(undefined);
  const stopped = useRef(false);
  const running = useRef(false);
  // A card that goes while its review runs cancels it, so coming back finds the file free.
  useEffect(() => () => { if (running.current) void client.cancelReview(site, path).catch(() => {}); }, [client, site, path]);
  const start = (selection?: LineRange) => {
    chosen.current = selection;
    if (model.kind !== "ready") return setPhase({ kind: "noModel" });
    stopped.current = false;
    running.current = true;
    setPhase({ kind: "working" });
    client.reviewChangedFile(site, path, selection).then((made) => {
      reload();
      setPhase(!stopped.current && Array.isArray(made) && made.length === 0 ? { kind: "nothing" } : { kind: "idle" });
    }, (e) => setPhase(stopped.current ? { kind: "idle" } : { kind: "failed", message: errorText(e) })).finally(() => (running.current = false));
  };
  const stop = () => { stopped.current = true; void client.cancelReview(site, path).catch(() => {}); };
  return { phase, start, stop, again: () => start(chosen.current) };
}

export function ReviewButton({ review, readLines, open }: { review: Review; readLines: () => LineRange | undefined; open: () => void }) {
  const [selected, setSelected] = useState(false);
  const at = useRef<LineRange | undefined>(undefined);
  useEffect(() => {
    const follow = () => setSelected(!!readLines());
    document.addEventListener("selectionchange", follow);
    return () => document.removeEventListener("selectionchange", follow);
  }, [readLines]);
  if (review.phase.kind === "working")
    return <span className="dk-review-working" role="status"><Lamp tone="starting" announce={false} /> Reviewing<span className="dk-dots" aria-hidden="true">…</span> <Button size="small" onClick={review.stop}>Stop</Button></span>;
  return (
    <Button size="small" icon="comment" onPointerDown={() => (at.current = readLines())}
      onClick={() => { open(); review.start(at.current ?? readLines()); at.current = undefined; }}>{selected ? "Review selection" : "Review this file"}</Button>
  );
}

export function ReviewNote({ review, name }: { review: Review; name: string }) {
  const model = useLanguageModel();
  const p = review.phase;
  if (p.kind === "noModel")
    return model.kind === "downloading"
      ? <p className="dk-note">{model.name} is downloading ({Math.round(model.progress * 100)}%). Review works once it's done.</p>
      : <p className="dk-note">Review needs a language model. Download one in Settings › Models. <Button size="small" onClick={() => goMain("/settings#models")}>Settings › Models</Button></p>;
  if (p.kind === "nothing") return <p className="dk-note">Quenlo's model found nothing to comment on in {name}.</p>;
  if (p.kind === "failed") return <p className="dk-note" role="alert">Couldn't review this file: {p.message} <Button size="small" onClick={review.again}>Try again</Button></p>;
  return null;
}
