// Settings › Models: the two local models by job, whether each fits this computer, and their
// downloads. The view arrives with the state.
import { useEffect, useRef, useState } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { FitLine, ModelsMore } from "./ModelsMore";
import { Lamp } from "../../controls/Lamp";
import "./models.css";
import { bytesLabel, chosenOf, fitKind, JOB_WORDS, machineWord, optionFile, type Job, type Model, type ModelsView } from "./models";

function JobRow({ view, job }: { view: ModelsView; job: Job }) {
  const client = useClient();
  const [changing, setChanging] = useState(false);
  const words = JOB_WORDS[job.job];
  const { model, file } = chosenOf(view, job);
  const options = view.models.filter((m) => m.kind === words.kind);
  const choose = async (m: Model) => {
    setChanging(false);
    const f = optionFile(m, job);
    const back = m.id === job.recommended?.id && f?.quant === job.recommended?.quant;
    await client.chooseModel(job.job, back ? undefined : { id: m.id, quant: f?.quant });
    if (f && !f.installed && f.progress === undefined) await client.pullModel(m.id, f.quant);
  };
  return (
    <div className="dk-settings-row dk-model-row" data-job={job.job}>
      <h3 className="dk-strong">{words.purpose}</h3>
      {model && file ? (
        <div>
          <p><span className="dk-strong">{model.name}</span> <span className="dk-muted">{bytesLabel(file.size)}</span></p>
          <FitLine file={file} view={view} />
          {!file.installed && file.progress === undefined && !file.error && <p className="dk-muted">Not on this computer yet.</p>}
          {file.progress !== undefined && (
            <p><progress max={1} value={file.progress} aria-label={`Downloading ${model.name}`} /> Downloading {Math.round(file.progress * 100)}%{" "}
              <Button size="small" onClick={() => void client.cancelModelPull(model.id, file.quant)}>Stop</Button></p>
          )}
          {file.error && <p role="alert"><Lamp tone="failed" announce={false} /> {file.error}</p>}
        </div>
      ) : (
        <p className="dk-muted">{view.published ? "This model isn't in Quenlo's list any more." : "Loading Quenlo's list of models…"}</p>
      )}
      <span className="dk-model-actions">
        {model && file && !file.installed && file.progress === undefined && <Button size="small" onClick={() => void client.pullModel(model.id, file.quant)}>Download model</Button>}
        <Button size="small" disabled={options.length === 0} onClick={() => setChanging(!changing)}>Change</Button>
      </span>
      {changing && (
        <div role="radiogroup" aria-label={words.purpose} className="dk-model-options">
          {options.map((m) => {
            const f = optionFile(m, job);
            const chosen = m.id === model?.id;
            const tooLarge = !!f?.fit && fitKind(f.fit) === "tooLarge" && !chosen;
            return (
              <div key={m.id} className="dk-model-option">
                <button type="button" role="radio" aria-checked={chosen} aria-disabled={tooLarge || undefined} onClick={() => void choose(m)}>
                  <span className="dk-strong">{m.name}</span> {f && <span className="dk-muted">{bytesLabel(f.size)}</span>}
                  {m.id === job.recommended?.id && <span className="dk-tag">Recommended for this {machineWord(view.hardware)}</span>}
                  {f && <FitLine file={f} view={view} />}
                </button>
                {tooLarge && <Button size="small" onClick={() => void choose(m)}>Use anyway</Button>}
              </div>
            );
          })}
          <p className="dk-muted">{words.foot}</p>
        </div>
      )}
    </div>
  );
}

export function ModelsSection() {
  const client = useClient();
  const view = useWyvel((s) => s.models) as unknown as ModelsView;
  const asked = useRef(false);
  const [more, setMore] = useState(false);
  useEffect(() => {
    if (asked.current || view.published || view.catalogueError) return;
    asked.current = true;
    void client.refreshModels().catch(() => {});
  }, [client, view.published, view.catalogueError]);
  return (
    <section id="models" className="dk-settings-section" aria-labelledby="models-title">
      <h2 id="models-title" className="dk-title-sm">Models</h2>
      {more ? <ModelsMore view={view} back={() => setMore(false)} /> : <>
      <p className="dk-muted">Quenlo runs these models on this computer. Nothing you say or type leaves it.</p>
      {view.catalogueError && (
        <p role="alert">Quenlo's list of models couldn't be downloaded: {view.catalogueError} <Button size="small" onClick={() => void client.refreshModels().catch(() => {})}>Try again</Button></p>
      )}
      {(["speech", "language"] as const).map((j) => {
        const job = view.jobs.find((x) => x.job === j);
        return job ? <JobRow key={j} view={view} job={job} /> : null;
      })}
      <p><Button size="small" onClick={() => setMore(true)}>Models and settings</Button>{" "}
        <span className="dk-muted">Every model Quenlo offers, the ones on this computer, and how chats and other apps use them.</span></p>
      </>}
    </section>
  );
}
