// The speech model dictation needs: what is chosen, whether it is here, and the box that downloads it.
import { useEffect, useRef } from "react";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { bytesLabel, chosenOf, type ModelsView } from "../settings/models";

export interface SpeechModel {
  known: boolean; name?: string; ready: boolean; size?: number; progress?: number; error?: string;
  canDownload: boolean; downloading: boolean; published: boolean; catalogueError?: string; diskFree?: number; pull: () => void;
}

export function useSpeechModel(): SpeechModel {
  const client = useClient();
  const view = useWyvel((s) => s.models) as unknown as ModelsView;
  const job = view.jobs?.find((j) => j.job === "speech");
  const { model, file } = job ? chosenOf({ ...view, models: view.models ?? [] }, job) : {};
  const ready = !!file?.installed;
  const downloading = !!file && !ready && typeof file.progress === "number" && !file.error;
  const canDownload = !!model && !!file && !ready && !downloading && !file.error;
  return {
    known: !!model && !!file, name: model?.name, ready, size: file?.size, progress: file?.progress, error: file?.error,
    canDownload, downloading, published: !!view.published, catalogueError: view.catalogueError, diskFree: view.diskFree,
    pull: () => model && file && void client.pullModel(model.id, file.quant).catch(() => {}),
  };
}

// Asks for the catalogue once when neither it nor its failure is known; never starts a download.
export function useCatalogueOnce(m: SpeechModel): void {
  const client = useClient();
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current || m.published || m.catalogueError) return;
    asked.current = true;
    void client.refreshModels().catch(() => {});
  }, [client, m.published, m.catalogueError]);
}

export function downloadLine(m: SpeechModel): string {
  if (!m.known) return m.catalogueError ?? "Reading Quenlo's list of models…";
  const size = bytesLabel(m.size ?? 0);
  const amount = m.canDownload ? size : `${bytesLabel((m.size ?? 0) * (m.progress ?? 0))} of ${size}`;
  return `${m.name}, ${amount}${m.diskFree !== undefined ? `, with ${bytesLabel(m.diskFree)} free` : ""}.`;
}

export function DownloadBox({ m, title, after }: { m: SpeechModel; title: string; after: string }) {
  return (
    <div className="dk-download-box" role="group" aria-label={title}>
      <strong>{title}</strong>
      {!m.canDownload && m.known && !m.error && <progress max={1} value={m.progress ?? 0} aria-label="Download progress" />}
      <p className="dk-muted">{downloadLine(m)} {after}</p>
      {m.error && <p role="alert" className="dk-note dk-error">{m.error}</p>}
      {m.error && <Button size="small" onClick={m.pull}>Try again</Button>}
      {m.canDownload && <Button variant="primary" onClick={m.pull}>Download model</Button>}
    </div>
  );
}

// The side list's line about the model from the second step on.
export function ModelSide({ m, trying }: { m: SpeechModel; trying: boolean }) {
  return (
    <div className="dk-setup-model">
      <span className="dk-strong">Speech model</span>
      <span className="dk-muted">{m.name ?? "…"}</span>
      {m.ready ? <span>Ready</span>
        : m.canDownload ? (<>{m.size !== undefined && <span className="dk-muted">{bytesLabel(m.size)}</span>}{!trying && <Button size="small" onClick={m.pull}>Download model</Button>}</>)
        : m.downloading ? (<><progress max={1} value={m.progress ?? 0} aria-label="Download progress" /><span className="dk-muted">{bytesLabel((m.size ?? 0) * (m.progress ?? 0))} of {bytesLabel(m.size ?? 0)}</span></>)
        : null}
    </div>
  );
}
