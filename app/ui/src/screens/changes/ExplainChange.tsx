// The model's explanation of one file's change, streamed beside its diff. The daemon takes one
// model job per site, so a site's runs are chained: a new one starts once the last has ended.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { Markdown } from "../../controls/markdown/Markdown";
import { OutsideText } from "../../controls/Marks";
import { WritingCaret } from "../../controls/Waiting";
import { goMain } from "../../placeHooks";
import { useLanguageModel } from "../../shell/siteData";
import type { LineRange } from "./diffModel";

export interface ExplainAsk { path: string; selection?: LineRange; ignoreWhitespace: boolean }
type Phase = { kind: "checking" } | { kind: "notReady"; reason: string } | { kind: "tooLong"; tokens: number; limit: number; model: string }
  | { kind: "working" } | { kind: "done" } | { kind: "stopped" } | { kind: "failed"; message: string };

const lastRun = new Map<string, Promise<unknown>>();
const TIP = "Quenlo's model wrote this from the diff, which is text Quenlo didn't write. Check it before you act on it.";

export const scopeWords = (s?: LineRange) => (!s ? "Whole file" : s.start === s.end ? `Line ${s.start}` : `Lines ${s.start}–${s.end}`);

export function ExplainChange({ site, ask, close }: { site: string; ask: ExplainAsk; close: () => void }) {
  const client = useClient();
  const model = useLanguageModel();
  const [phase, setPhase] = useState<Phase>({ kind: "checking" });
  const [text, setText] = useState("");
  const [budget, setBudget] = useState<{ tokens: number; limit: number }>();
  const [tries, setTries] = useState(0);
  const writing = useRef(false);
  const stopped = useRef(false);
  const ready = model.kind === "ready";
  const key = `${ask.path}|${ask.selection?.start}|${ask.selection?.end}|${ask.ignoreWhitespace}|${tries}`;

  useEffect(() => {
    if (!ready) return;
    let on = true;
    setText(""); setBudget(undefined); setPhase({ kind: "checking" });
    stopped.current = false;
    const body = { path: ask.path, ...(ask.selection && { selection: ask.selection }), ignoreWhitespace: ask.ignoreWhitespace };
    const off = client.onEvent((e) => {
      const ev = e as unknown as { type: string; site?: string; kind?: string; data?: { content?: string } };
      if (on && writing.current && ev.type === "assist" && ev.site === site && ev.kind === "delta" && typeof ev.data?.content === "string")
        setText((t) => t + ev.data!.content);
    });
    const run = (async () => {
      await (lastRun.get(site) ?? Promise.resolve()).catch(() => {});
      if (!on) return;
      const check = (await client.assistCheck(site, body)) as { ready?: boolean; reason?: string; model?: string; budget?: { estimatedTokens: number; limit: number; fits: boolean } };
      if (!on) return;
      if (!check.ready) return setPhase({ kind: "notReady", reason: check.reason ?? "Explain can't run now. Try again." });
      if (check.budget) {
        setBudget({ tokens: check.budget.estimatedTokens, limit: check.budget.limit });
        if (!check.budget.fits) return setPhase({ kind: "tooLong", tokens: check.budget.estimatedTokens, limit: check.budget.limit, model: check.model ?? "the model" });
      }
      setPhase({ kind: "working" });
      writing.current = true;
      try {
        const whole = await client.explainChange(site, body);
        if (on) { setText(whole); setPhase({ kind: "done" }); }
      } finally {
        writing.current = false;
      }
    })().catch((e) => on && setPhase(stopped.current ? { kind: "stopped" } : { kind: "failed", message: errorText(e) }));
    lastRun.set(site, run);
    return () => {
      on = false;
      off();
      if (writing.current) void client.stopAssist(site).catch(() => {});
    };
  }, [client, site, key, ready]); // eslint-disable-line react-hooks/exhaustive-deps

  const stop = () => { stopped.current = true; void client.stopAssist(site).catch(() => {}); };
  const working = phase.kind === "working" || phase.kind === "checking";
  return (
    <aside className="dk-explain-change" aria-label={`Explain ${ask.path}`}>
      <header className="dk-explain-head">
        <span className="dk-strong">Explain</span> <span className="dk-muted">{scopeWords(ask.selection)}</span>
        <span className="dk-explain-tools">
          {working && ready ? <Button size="small" onClick={stop}>Stop</Button> : <>
            {text && <CopyButton text={text} />}
            <Button size="small" onClick={close}>Close</Button>
          </>}
        </span>
      </header>
      {!ready ? (
        model.kind === "downloading" ? <p>{model.name} is downloading ({Math.round(model.progress * 100)}%). Explain works once it's done.</p> : (
          <p>Explain needs a language model. Download one in Settings › Models.{" "}
            <Button size="small" onClick={() => goMain("/settings#models")}>Open Settings › Models</Button></p>
        )
      ) : (
        <>
          {budget && <p className="dk-muted">About {budget.tokens} of {budget.limit} tokens</p>}
          {phase.kind === "notReady" && <p>{phase.reason}</p>}
          {phase.kind === "tooLong" && <p>This diff is about {phase.tokens} tokens, and {phase.model} reads about {phase.limit} at once. Select fewer lines in the diff, then choose Explain again.</p>}
          {phase.kind === "failed" && <p role="alert">{phase.message} <Button size="small" onClick={() => setTries(tries + 1)}>Try again</Button></p>}
          {working && !text && <p role="status"><Lamp tone="starting" announce={false} /> Explaining…</p>}
          {phase.kind === "done" && <span className="sr-only" role="status">Explained</span>}
          {(text || phase.kind === "stopped") && (
            <div className="dk-explain-text selectable">
              <OutsideText tip={TIP} id={`explain-tip-${site}`} />
              <Markdown text={text} />{phase.kind === "working" && <WritingCaret />}
              {phase.kind === "stopped" && <p className="dk-muted">Stopped.</p>}
            </div>
          )}
        </>
      )}
    </aside>
  );
}
