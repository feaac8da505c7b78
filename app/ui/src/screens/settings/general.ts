// The words and snippets of Settings' own sections.
import type { SetupStatus } from "../../client/state";

export type SetupStep = "dns-rule" | "ca" | "ports";

// The steps set-up applied on this computer, as the daemon reads them, each with what Remove does
// about it: a partial set-up is undone step by step.
export function appliedSetup(setup: SetupStatus | undefined): { step: SetupStep; text: string }[] {
  if (!setup) return [];
  const out: { step: SetupStep; text: string }[] = [];
  if (setup.dnsRule) out.push({ step: "dns-rule", text: `Removes the DNS rule that sends .${setup.tld} to Quenlo` });
  if (setup.caTrusted) out.push({ step: "ca", text: "Removes the Quenlo certificate authority from your certificates" });
  if (setup.portsAllowed) out.push({ step: "ports", text: "Takes back wyveld's permission to use ports 80 and 443" });
  return out;
}

// A site lies inside a parked folder when its path goes on past the folder at a separator.
export function insideFolder(site: string, folder: string): boolean {
  return site.length > folder.length && site.startsWith(folder) && (site[folder.length] === "/" || site[folder.length] === "\\");
}

export function panelsLine(n: number): string {
  if (n === 0) return "No panels or floating windows are open.";
  return `${n} ${n === 1 ? "panel or window is" : "panels and windows are"} open. They come back where you left them.`;
}

// The client's name on the PATH, or its full path quoted for the shell.
export function mcpSnippets(command: string): { claude: string; json: string } {
  const short = command === "wyvel";
  return {
    claude: `claude mcp add --scope user wyvel -- ${short ? "wyvel" : JSON.stringify(command)} mcp`,
    json: JSON.stringify({ mcpServers: { wyvel: { command, args: ["mcp"] } } }, null, 2),
  };
}

export function lastChecked(ms: number, now: number = Date.now()): string {
  const d = new Date(ms);
  const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  if (d.toDateString() === new Date(now).toDateString()) return time;
  return `${new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" }).format(d)}, ${time}`;
}
