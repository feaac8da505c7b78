// Linux behaves like Windows here (Ctrl shortcuts, the system's title bar); only a Mac user agent
// takes the other branch.
export type Platform = "windows" | "linux" | "macos";

export function detectPlatform(userAgent: string): Platform {
  if (userAgent.includes("Windows")) return "windows";
  if (/Macintosh|Mac OS X/.test(userAgent) && !userAgent.includes("Linux")) return "macos";
  return "linux";
}

export const platform: Platform = detectPlatform(typeof navigator === "undefined" ? "" : navigator.userAgent);
export const isMac = platform === "macos";
// True wherever the Windows branch applies: on Windows and on Linux.
export const isWindows = !isMac;
// Where deleted files go: the Windows word only on Windows.
export const TRASH = platform === "windows" ? "Recycle Bin" : "Trash";
export const quitLabel = isWindows ? "Exit Quenlo" : "Quit Quenlo";
