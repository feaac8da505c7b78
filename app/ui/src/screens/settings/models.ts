// Words for Settings › Models: sizes, keep times and whether a model file fits this computer.
import { platform, type Platform } from "../../platform";

export interface Hardware { mac: boolean; appleSilicon?: boolean; ramGb: number; gpuGb?: number | null; backend?: string }
export type Fit = { fit: "fits" } | { fit: "maySlow"; needGb: number; gpuGb: number } | { fit: "tooLarge"; needGb: number; ramGb: number };
export interface ModelFile { quant: string; size: number; installed: boolean; progress?: number; error?: string; fit?: Fit }
export interface Model { id: string; name: string; kind: "llm" | "speech" | "vad"; files: ModelFile[] }
export interface Job { job: "speech" | "language"; chosen?: { id: string; quant: string }; recommended?: { id: string; quant: string }; model?: string; quant?: string }
export interface ModelsView { hardware: Hardware; published: boolean; catalogueError?: string; jobs: Job[]; models: Model[]; diskUsed: number; diskFree?: number }

export const CHAT_KEEP_DAYS = [30, 90, 365];
export const COMMENT_KEEP_DAYS = [7, 30, 90];
export const JOB_WORDS = {
  speech: { purpose: "Dictation and meetings", foot: "Quenlo picks this from Languages I speak, in Settings › Dictation.", kind: "speech" },
  language: { purpose: "Summaries and chat", foot: "A model that isn't on this computer yet downloads when you choose it.", kind: "llm" },
} as const;

export function bytesLabel(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1).replace(/\.0$/, "")} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

export const keepLabel = (days: number) => (days === 365 ? "1 year" : days === 1 ? "1 day" : `${days} days`);

const gb = (n: number) => `${Math.max(1, Math.round(n))} GB`;

export type FitKind = "fits" | "maySlow" | "tooLarge";
export const fitKind = (fit: Fit): FitKind => fit.fit;
export const FIT_BADGE: Record<FitKind, string> = { fits: "Fits", maySlow: "May be slow", tooLarge: "Too large" };

// What the user calls this machine: "PC" is Windows' word.
export const machineWord = (hw: Hardware, on: Platform = platform): string => (hw.mac ? "Mac" : on === "windows" ? "PC" : "computer");

export function fitReason(fit: Fit, size: number, hw: Hardware, on: Platform = platform): string {
  const machine = machineWord(hw, on);
  if (fit.fit === "fits") {
    const need = gb((size * 1.25) / 1e9);
    if (!hw.mac && hw.gpuGb != null) return `Needs ${need} of graphics memory; this ${machine}'s graphics card has ${gb(hw.gpuGb)}.`;
    return `Needs ${need} of memory; this ${machine} has ${gb(hw.ramGb)}.`;
  }
  if (fit.fit === "maySlow") {
    const { needGb, gpuGb } = fit;
    return gpuGb > 0 ? `Needs ${gb(needGb)}; the graphics can use ${gb(gpuGb)}, so the rest runs on the processor.` : `Needs ${gb(needGb)} and runs on the processor, so replies are slower.`;
  }
  return `Needs ${gb(fit.needGb)} of memory; this ${machine} has ${gb(fit.ramGb)}.`;
}

// The job's chosen model and file, whichever form the daemon names it in.
export function chosenOf(view: ModelsView, job: Job): { model?: Model; file?: ModelFile } {
  const id = job.chosen?.id ?? job.model;
  const quant = job.chosen?.quant ?? job.quant;
  const model = view.models.find((m) => m.id === id);
  return { model, file: model?.files.find((f) => f.quant === quant) };
}

// The file an option offers: the recommended quantization for the recommended model, else the chosen one, else the first.
export const optionFile = (m: Model, job: Job) =>
  m.files.find((f) => f.quant === (m.id === job.recommended?.id ? job.recommended?.quant : job.chosen?.quant ?? job.quant)) ?? m.files[0];

// The file All models offers: one on this computer or on its way, else the option's file.
export const catalogueFile = (m: Model, job: Job) => m.files.find((f) => f.installed || f.progress !== undefined) ?? optionFile(m, job);
