import { describe, expect, it } from "vitest";
import { menuPlacement } from "./barModel";
import { deviceOptions, withApp } from "./PairSection";
import { mediaState, needsWatching, summaryLine } from "./PermissionsChecklist";

const mic = (id: string, name: string) => ({ id, name });

describe("Settings › You", () => {
  it("offers the default, the connected devices, and a stored one that is gone as its own last choice", () => {
    const list = [mic("a", "Desk mic"), mic("b", "Headset")];
    expect(deviceOptions(list, undefined, "Desk mic")).toEqual({ value: "\u0000default", options: [
      { value: "\u0000default", label: "System default (Desk mic)" }, { value: "a", label: "Desk mic" }, { value: "b", label: "Headset" }] });
    expect(deviceOptions(list, mic("z", "Headset"), null).value).toBe("b");
    const gone = deviceOptions(list, mic("q", "USB mic"), null);
    expect(gone.options[0].label).toBe("System default");
    expect(gone.options.at(-1)).toEqual({ value: "\u0000missing", label: "USB mic (not connected)" });
    expect(gone.value).toBe("\u0000missing");
  });

  it("adds an app once, trimmed, keeping the other system's entries", () => {
    const list = ["com.bitwarden.desktop", "KeePassXC.exe"];
    expect(withApp(list, "  KeePassXC.exe ")).toBeUndefined();
    expect(withApp(list, "   ")).toBeUndefined();
    expect(withApp(list, " Slack.exe")).toEqual(["com.bitwarden.desktop", "KeePassXC.exe", "Slack.exe"]);
  });
});

describe("the permissions checklist", () => {
  it("reads each answer as a row state and the rows as one line", () => {
    expect(["granted", "notNeeded", "denied", "prompt", undefined].map(mediaState)).toEqual(["allowed", "allowed", "off", "notAsked", "notAsked"]);
    const cases: [Parameters<typeof summaryLine>[0], string][] = [
      [["allowed", "allowed"], "Everything is allowed. You can change these in your desktop's settings."],
      [["allowed", "off", "restart"], "Something is turned off. You can still start, but turn it back on for the full call."],
      [["restart", "notAsked"], "Restart Quenlo to finish allowing control. You can start a call first."],
      [["notAsked", "allowed"], "Allow these once, here or when your desktop asks. You can start without them."],
    ];
    for (const [states, line] of cases) expect(summaryLine(states)).toBe(line);
  });

  it("keeps watching only while something is off or control is missing", () => {
    expect(needsWatching({ microphone: "granted", camera: "granted", accessibility: null })).toBe(false);
    expect(needsWatching({ microphone: "prompt" })).toBe(false);
    expect(needsWatching({ microphone: "granted", camera: "denied" })).toBe(true);
    expect(needsWatching({ microphone: "granted", accessibility: false })).toBe(true);
  });
});

describe("call bar menus", () => {
  it("open toward the middle at the offset of the button they belong to", () => {
    const cases: [Parameters<typeof menuPlacement>, ReturnType<typeof menuPlacement>][] = [
      [["handle", false, "down"], { side: "bottom", align: "start", offset: 12, slide: false }],
      [["face", false, "up"], { side: "top", align: "start", offset: 10, slide: false }],
      [["more", false, "down"], { side: "bottom", align: "end", offset: 8, slide: false }],
      [["device", false, "up"], { side: "top", align: "end", offset: 8, slide: false }],
      [["handle", true, "left"], { side: "left", align: "start", offset: 22, slide: true }],
      [["face", true, "right"], { side: "right", align: "start", offset: 24, slide: true }],
      [["more", true, "right"], { side: "right", align: "start", offset: 20, slide: true }],
    ];
    for (const [args, placed] of cases) expect(menuPlacement(...args)).toEqual(placed);
  });
});
