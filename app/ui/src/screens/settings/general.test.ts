import { describe, expect, it } from "vitest";
import { sectionAt } from "./SettingsScreen";
import { insideFolder, lastChecked, mcpSnippets, panelsLine } from "./general";

describe("Settings' own sections", () => {
  it.each([
    ["/home/ada/Sites/shop", "/home/ada/Sites", true],
    ["C:\\Sites\\shop", "C:\\Sites", true],
    ["C:\\Sites2\\shop", "C:\\Sites", false],
    ["/home/ada/Sites", "/home/ada/Sites", false],
  ])("%s inside %s", (site, folder, want) => expect(insideFolder(site, folder)).toBe(want));
  it("counts open panels", () => {
    expect([panelsLine(0), panelsLine(1), panelsLine(3)]).toEqual(["No panels or floating windows are open.", "1 panel or window is open. They come back where you left them.", "3 panels and windows are open. They come back where you left them."]);
  });
  it("writes the MCP snippets with the short name or the full path", () => {
    expect(mcpSnippets("wyvel").claude).toBe("claude mcp add --scope user wyvel -- wyvel mcp");
    const full = mcpSnippets("/opt/quenlo/bin/wyvel");
    expect(full.claude).toBe('claude mcp add --scope user wyvel -- "/opt/quenlo/bin/wyvel" mcp');
    expect(JSON.parse(full.json)).toEqual({ mcpServers: { wyvel: { command: "/opt/quenlo/bin/wyvel", args: ["mcp"] } } });
    expect(full.json).toContain('\n  "mcpServers"');
  });
  it("says when updates were last looked for", () => {
    const now = new Date(2026, 9, 21, 15, 0).getTime();
    expect([lastChecked(new Date(2026, 9, 21, 9, 5).getTime(), now), lastChecked(new Date(2026, 9, 20, 22, 30).getTime(), now)]).toEqual(["09:05", "Oct 20, 22:30"]);
  });
});

describe("the section being read", () => {
  const tops = [0, 400, 900, 1500];
  it.each([
    [0, 0], [327, 0], [328, 1], [860, 2], [1300, 2],
  ])("scrolled to %d reads section %d", (top, want) => expect(sectionAt(tops, top, 600, 2200)).toBe(want));
  it("marks the last section at the pane's end though its heading never reaches the line", () => expect(sectionAt(tops, 1599, 600, 2200)).toBe(3));
});
