// What first run and Settings share: the features, the port holders' names, what set-up left out
// and where first run ends.
import type { SetupStatus } from "../../client/state";
import { andList } from "../site/project";

// The switchable features, as Settings and first run list them.
export type FeatureKey = "debug" | "webhooks" | "pair" | "tasks" | "dictation" | "meetings" | "chat" | "backups";
export const FEATURE_ROWS: { key: FeatureKey; name: string; what: string }[] = [
  { key: "debug", name: "Debug", what: "Requests, the Monitor, dumps, logs and mail." },
  { key: "webhooks", name: "Webhooks", what: "Receive and replay them through a tunnel." },
  { key: "pair", name: "Rova", what: "Calls with screen sharing and control." },
  { key: "tasks", name: "Tasks and notes", what: "For you and your coding agents." },
  { key: "dictation", name: "Dictation", what: "Speak, and the text lands at your cursor." },
  { key: "meetings", name: "Meeting notes", what: "Transcripts and summaries of your calls." },
  { key: "chat", name: "Chat", what: "A model on this computer that reads Quenlo." },
  { key: "backups", name: "Backups", what: "Daily database backups." },
];
// What first run starts from.
export const FIRST_RUN_FEATURES: Record<FeatureKey, boolean> = { debug: true, pair: true, tasks: true, chat: true, backups: true, webhooks: false, dictation: false, meetings: false };

// The holders' names for the "close or stop" hint: each cut before its first " (", joined with " and ".
export const holderNames = (holders: string[]): string => holders.map((h) => h.split(" (")[0]).join(" and ");

// What set-up left out although it ended without an error; empty when nothing is missing. Ports
// 80 and 443 take effect only when the daemon starts again.
export function stillMissing(setup: SetupStatus | undefined): string {
  if (!setup) return "";
  const parts = [!setup.dnsRule && `.${setup.tld || "test"} names don't reach Quenlo`, !setup.caTrusted && "Quenlo's certificate isn't trusted"].filter((p): p is string => !!p);
  if (parts.length) return `Set-up finished, but ${andList(parts)} yet. Choose Set up Linux to try again.`;
  if (setup.portsFallback) return "Set-up finished. Quenlo answers on ports 80 and 443 from its next start; until then its addresses carry a port number.";
  return "";
}

// Where first run ends, from the features chosen.
export const endPlace = (f: Record<FeatureKey, boolean>): string => (f.dictation ? "/dictation-setup" : f.meetings ? "/meeting-notes-setup" : "/sites");
