// A job's steps, each with a lamp by its state and its detail: a sentence under the line, anything
// else at its end.
import { Lamp } from "./Lamp";
import type { LampTone } from "./lampTone";
import "./jobSteps.css";

export interface Step { label: string; state: string; meta?: string }

const TONES: Record<string, LampTone> = { done: "running", running: "starting", failed: "failed" };
export const stepTone = (state: string): LampTone => TONES[state] ?? "stopped";
export const isSentence = (text: string): boolean => /\s/.test(text) && /[.!?]$/.test(text);

export function JobSteps({ job, className }: { job: { title: string; kind: string; steps: Step[] }; className?: string }) {
  const mono = job.kind === "backup";
  return (
    <ol className={`dk-job-steps${className ? ` ${className}` : ""}`} aria-label={job.title}>
      {job.steps.map((s, i) => {
        const detail = s.state === "skipped" ? "skipped" : s.state === "failed" ? undefined : s.meta;
        const below = detail !== undefined && isSentence(detail);
        return (
          <li key={i} className={`dk-step ${s.state}`}>
            <Lamp tone={stepTone(s.state)} />
            <span className={`${mono ? "dk-mono" : ""}${s.state === "waiting" ? " dk-muted" : ""}`}>{s.label}</span>
            {detail !== undefined && !below && <span className="dk-mono dk-muted dk-step-meta">{detail}</span>}
            {below && <span className="dk-muted dk-step-sentence">{detail}</span>}
          </li>
        );
      })}
    </ol>
  );
}
