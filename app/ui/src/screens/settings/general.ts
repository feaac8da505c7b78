// The words and snippets of Settings' own sections.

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
