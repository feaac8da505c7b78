export type LampTone = "running" | "starting" | "stopped" | "failed" | "shared" | "warn";
export const LAMP_WORDS: Record<LampTone, string> = {
  running: "Running", starting: "Starting", stopped: "Stopped", failed: "Failed", shared: "Shared publicly", warn: "Worth a look",
};
