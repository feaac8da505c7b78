import { describe, expect, it } from "vitest";
import type { Platform } from "../../platform";
import { checkCustom, clashes, customName, keyCaps, keyLabel, keyName, languageName, Recorder, testNow, type CustomKeys, type KeyFlags } from "./shortcut";

const none: KeyFlags = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };
const keys = (key: string | undefined, ...modifiers: CustomKeys["modifiers"]): CustomKeys => ({ modifiers, ...(key ? { key } : {}) });

// Feeds "+Code" (down), "-Code" (up), "Ctrl:Code" (down with the Ctrl flag) and "blur"; the answers that came.
function record(steps: string[]) {
  const r = new Recorder();
  const out: unknown[] = [];
  for (const s of steps) {
    if (s === "blur") r.reset();
    else if (s.startsWith("-")) out.push(r.up(s.slice(1)));
    else if (s.startsWith("Ctrl:")) out.push(r.down(s.slice(5), { ...none, ctrlKey: true }));
    else out.push(r.down(s.slice(1), none));
  }
  return out.filter((x) => x !== undefined);
}

describe("the recorder", () => {
  it("hears recordings from key events", () => {
    const cases: [string[], unknown[]][] = [
      [["+AltRight", "-AltRight"], [{ modifiers: [], key: "AltRight" }]],
      [["+AltRight", "+ControlLeft", "-AltRight", "-ControlLeft"], [{ modifiers: ["control", "alt"] }]],
      [["Ctrl:KeyC"], [{ modifiers: ["control"], key: "KeyC" }]],
      [["+Escape"], ["cancel"]],
      [["+ControlLeft", "+Escape"], [{ modifiers: ["control"], key: "Escape" }]],
      [["+OSLeft", "+KeyD"], [{ modifiers: ["meta"], key: "KeyD" }]],
      [["+ShiftLeft", "+KeyD", "-KeyD", "-ShiftLeft"], [{ modifiers: ["shift"], key: "KeyD" }]],
      [["+AltLeft", "blur", "+KeyQ"], [{ modifiers: [], key: "KeyQ" }]],
      [["-AltLeft"], []],
    ];
    for (const [steps, want] of cases) expect(record(steps), steps.join(" ")).toEqual(want);
  });
});

describe("refusals and clashes", () => {
  it("refuses what can't start dictation, by platform", () => {
    const cases: [CustomKeys, Platform, string | undefined][] = [
      [keys(undefined, "control"), "windows", "Press a key, or two modifiers together."],
      [keys(undefined, "control", "alt"), "windows", undefined],
      [keys("Escape", "control"), "windows", "Escape stops dictation, so it can't start it. Record another key."],
      [keys("CapsLock"), "linux", "Caps Lock stays on when you press it. Record another key."],
      [keys("KeyD", "shift"), "windows", "Alone or with Shift, D types. Add Ctrl, Alt or Win."],
      [keys("KeyD", "shift"), "linux", "Alone or with Shift, D types. Add Ctrl, Alt or Super."],
      [keys("KeyD", "shift"), "macos", "Alone or with Shift, D types. Add ⌃, ⌥ or ⌘."],
      [keys("F13"), "windows", undefined],
      [keys("F21"), "windows", undefined],
      [keys("F21"), "linux", undefined],
      [keys("F21"), "macos", "Quenlo can't use that key. Record another."],
      [keys("AltRight", "control"), "windows", "Record one modifier alone, or modifiers with a key."],
      [keys("AltRight"), "windows", undefined],
    ];
    for (const [k, p, want] of cases) expect(checkCustom(k, p), `${JSON.stringify(k)} on ${p}`).toBe(want);
  });

  it("warns about the system's and apps' shortcuts", () => {
    const cases: [CustomKeys, Platform, string[]][] = [
      [keys("KeyC", "control"), "windows", ["Apps use Ctrl+C to copy."]],
      [keys(undefined, "control", "meta"), "windows", ["That's Quenlo's Ctrl+Win."]],
      [keys(undefined, "control", "meta"), "linux", ["That's Quenlo's Ctrl+Super."]],
      [keys("MetaLeft"), "windows", ["Windows opens Start with Left Win."]],
      [keys("MetaLeft"), "linux", ["Your desktop opens its overview with Left Super."]],
      [keys("AltRight"), "windows", ["Apps show their menu keys when you tap Right Alt."]],
      [keys("KeyL", "meta"), "windows", ["Windows uses Win+L to lock the PC."]],
      [keys("KeyS", "shift", "meta"), "windows", ["Windows uses Shift+Win+S for the Snipping Tool."]],
      [keys("KeyS", "meta", "shift", "control"), "windows", []],
      [keys("Space", "meta"), "macos", ["macOS uses ⌘Space for Spotlight."]],
      [keys("MetaRight"), "macos", ["macOS Dictation can use this too."]],
      [keys(undefined, "control", "alt"), "macos", ["That's Quenlo's Control-Option."]],
      [keys("F13"), "windows", []],
    ];
    for (const [k, p, want] of cases) expect(clashes(k, "doubleTap", p).map((c) => c.title), `${JSON.stringify(k)} on ${p}`).toEqual(want);
    expect(clashes(keys("MetaRight"), "hold", "macos")).toEqual([]);
    expect(clashes(keys("MetaRight"), "doubleTap", "macos")[0].text).toContain("Press Right Command Key Twice or Press Either Command Key Twice");
  });
});

describe("names and keycaps", () => {
  it("names keys and shortcuts per platform", () => {
    expect([keyLabel("AltRight", "windows"), keyLabel("ControlLeft", "linux"), keyLabel("AltRight", "macos"), keyLabel("Enter", "macos"), keyLabel("IntlBackslash", "windows"), keyLabel("Digit5", "linux")])
      .toEqual(["Right Alt", "Left Ctrl", "Right ⌥", "Return", "\\", "5"]);
    expect(customName(keys("KeyD", "shift", "control"), "windows")).toBe("Ctrl+Shift+D");
    expect(customName(keys("KeyD", "shift", "control"), "macos")).toBe("⌃⇧D");
    expect(keyName({ key: "fn", mode: "doubleTap" }, "linux")).toBe("Ctrl+Super");
    expect(keyName({ key: "fn", mode: "doubleTap" }, "macos")).toBe("fn");
    expect(keyCaps({ key: "controlOption", mode: "doubleTap" }, "macos")).toEqual(["⌃ control", "⌥ option"]);
    expect(keyCaps({ key: "ctrlWin", mode: "hold" }, "windows")).toEqual(["Ctrl", "⊞ Win"]);
    expect(testNow({ key: "ctrlWin", mode: "hold" }, "linux")).toEqual(["Hold Ctrl+Super now", "Heard it. Ctrl+Super works."]);
    expect(testNow({ key: "custom", mode: "doubleTap", custom: keys("F13") }, "linux")).toEqual(["Double-tap F13 now", "Heard it. Double-tap F13 works."]);
    expect([languageName("es"), languageName("zz")]).toEqual(["Spanish", "zz"]);
  });
});
