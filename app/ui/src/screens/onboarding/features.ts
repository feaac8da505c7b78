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

// Where first run ends, from the features chosen.
export const endPlace = (f: Record<FeatureKey, boolean>): string => (f.dictation ? "/dictation-setup" : f.meetings ? "/meeting-notes-setup" : "/sites");
