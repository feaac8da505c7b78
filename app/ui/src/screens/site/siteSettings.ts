// The rules Site settings checks before asking the daemon: names of sites and aliases, and names
// of a site's own environment variables.
import { isMac } from "../../platform";

export function label(raw: string): string {
  return raw.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

export function siteName(raw: string): string | undefined {
  let s = raw.replace(/^[\s\u00a0\u2000-\u200b\u3000]+|[\s\u00a0\u2000-\u200b\u3000]+$/g, "").replace(/\.+$/, "");
  s = s.replace(/\.test$/i, "").replace(/^www\./i, "");
  const name = label(s);
  return name && name.length <= 63 ? name : undefined;
}

const OWN = ["PATH", "PORT", "HOST", "WYVEL_SITE", "PHPRC", "PHP_INI_SCAN_DIR", "WYVEL_TARGET"];

export function envProblem(key: string): string | undefined {
  if (!key) return undefined;
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key)) return "Use letters, digits and underscores, starting with a letter or underscore.";
  const upper = key.toUpperCase();
  if (upper.startsWith("WYVEL_")) return "Names starting with WYVEL_ are Quenlo's own.";
  if (OWN.includes(upper)) return `Quenlo sets ${key} itself.`;
  if (upper === "PHP_VALUE" || upper === "PHP_ADMIN_VALUE") return `${key} changes PHP's settings for every site.`;
  return undefined;
}

export const NOT_A_PORT = "Use a port number, like 3000.";
// The port typed, none for an empty field, or the sentence that refuses it before asking.
export function portOf(raw: string): { port: number | null } | { problem: string } {
  const t = raw.trim();
  if (!t) return { port: null };
  const n = /^\d{1,5}$/.test(t) ? Number(t) : NaN;
  return n >= 1 && n <= 65535 ? { port: n } : { problem: NOT_A_PORT };
}

// The debugging switch's status line.
export function breakpointsLine(on: boolean, count: number | undefined, php: { version?: string; preview?: boolean } | undefined): string {
  if (!on) return "Off. Requests use Xdebug only when they ask for it.";
  if (count === undefined)
    return php?.preview ? `Xdebug isn't available for PHP ${php.version} previews yet.` : `Xdebug is off for ${php?.version ? `PHP ${php.version}` : "this site's PHP version"}. Turn it on in Runtimes.`;
  if (count === 0) return "No breakpoints. Requests use Xdebug only when they ask for it.";
  return `${count} ${count === 1 ? "breakpoint" : "breakpoints"} in .idea/workspace.xml, so every request uses Xdebug. To go back, remove them and press ${isMac ? "⌘S" : "Ctrl+S"}, or turn this off.`;
}
