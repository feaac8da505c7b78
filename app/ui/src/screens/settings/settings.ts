// The notification kinds and levels Settings offers, and the folder a php runs from.
export type NotificationLevel = "off" | "app" | "system";
export const NOTIFICATION_LEVELS: { level: NotificationLevel; label: string }[] = [
  { level: "off", label: "Off" }, { level: "app", label: "In app" }, { level: "system", label: "In app and system" },
];
export const NOTIFICATION_KINDS = [
  { kind: "processes", label: "Processes and services", what: "A process or service stops with an error, keeps restarting, or can't get its port." },
  { kind: "terminals", label: "Terminals", what: "A terminal rings its bell, or a long command or an agent needs you." },
  { kind: "mail", label: "Mail", what: "New mail arrives." },
  { kind: "webhooks", label: "Webhooks", what: "A delivery fails or is held." },
  { kind: "dumps", label: "Dumps", what: "A slow query or an exception is captured." },
  { kind: "monitor", label: "Monitor", what: "A new exception, a failed job, a slow route, an N+1 query or poor Web Vitals. Each is raised once, and again only if it gets worse." },
  { kind: "sharing", label: "Sharing", what: "A share connects, drops or changes address." },
  { kind: "tasks", label: "Tasks", what: "Agents' reviews, blocks and lapsed claims." },
] as const;

// A php's path without its final separator and program name.
export const phpFolder = (php: string): string => php.replace(/[\\/](php|php\.exe|php\.cmd)$/i, "");
