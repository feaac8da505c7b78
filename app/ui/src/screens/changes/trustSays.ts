// The sentences of the Changes page's trust question.
import { escapeHidden } from "../../controls/hidden";
import type { TrustAsk } from "../../client/state";
import type { TrustAction } from "./writes";

const list = (names: string[]) => names.map(escapeHidden).join(", ");

// Hooks count only for the writes that run them: a stage, unstage or discard runs none.
const hooksCount = (ask: TrustAsk, action: TrustAction) => action !== "write" && ask.hooks.length > 0;

export const trustTitle = (ask: TrustAsk, action: TrustAction) =>
  hooksCount(ask, action) ? "Run this repository's hooks?" : "Trust this repository?";
export const trustLabel = (ask: TrustAsk, action: TrustAction) => (hooksCount(ask, action) ? "Trust and run hooks" : "Trust repository");

export const elsewhereSays = (folder: string) =>
  `This repository's Git settings say its files are in ${folder}, which isn't this site's folder or above it, so Quenlo didn't trust it. Check its core.worktree setting, or trust ${folder} as a site of its own.`;

export function trustIntro(ask: TrustAsk, action: TrustAction): string {
  const folder = escapeHidden(ask.folder);
  let text: string;
  if (hooksCount(ask, action)) {
    text = `${folder} has hooks: ${list(ask.hooks)}. Hooks are programs from the repository that Git runs as Quenlo commits, pushes, merges or makes a branch workspace, so Quenlo runs them only in folders you trust. Trusting it lets each of them run.`;
    if (ask.settings.length) text += ` Its settings also run programs: ${list(ask.settings)}.`;
  } else {
    text = `${folder}'s Git settings run programs or change where Git connects: ${list(ask.settings)}. Quenlo runs Git's writes there only in folders you trust.`;
    if (ask.hooks.length) text += ` Trusting it also lets its hooks run when you commit, push or merge: ${list(ask.hooks)}.`;
  }
  if (!ask.holdsSite) text += ` ${elsewhereSays(folder)}`;
  return text;
}

// The choice to go on without hooks, for a commit, push or merge in a repository without settings.
export function skipLabel(ask: TrustAsk, action: TrustAction): string | undefined {
  if (ask.settings.length > 0 || action === "write") return undefined;
  return action === "commit" ? "Commit without hooks" : action === "push" ? "Push without hooks" : "Merge without hooks";
}
