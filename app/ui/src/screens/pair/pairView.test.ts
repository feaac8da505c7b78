import { describe, expect, it } from "vitest";
import { compactFrom, sinceFrom } from "./pairMemory";
import { askItems, canGive, chooseDevice, missingDeviceNote, clock, connectionNote, describe as describePerson, initials, NOT_AN_INVITE, orList, parseInvite, personStatus, seatsLeft, type PairPerson, type PairView } from "./pairView";

const person = (id: number, name: string, more: Partial<PairPerson> = {}): PairPerson => ({ id, name, link: "direct", camera: true, ...more });
const view = (more: Partial<PairView> = {}): PairView => ({ role: "host", state: "live", name: "Ana", people: [], waiting: [], you: 0, ...more });
const hex = "0123456789abcdef0123456789abcdef";

describe("the call's shared facts", () => {
  it("counts the clock in m:ss, then h:mm:ss, never below zero", () => {
    expect([1_084_000, 3_729_000, 12_000, -5000].map(clock)).toEqual(["18:04", "1:02:09", "0:12", "0:00"]);
  });

  it("counts seats left against the people in and the knocks waiting", () => {
    expect(seatsLeft(view({ people: [person(1, "P"), person(2, "Q")], waiting: [{ id: 9, name: "K" }] }))).toBe("Full: four people");
    expect(seatsLeft(view({ people: [person(1, "P")] }))).toBe("Room for 2 more");
    expect(seatsLeft(view({ people: [person(1, "P"), person(2, "Q")] }))).toBe("Room for 1 more");
  });

  it("describes the connection by group", () => {
    const cases: [PairPerson[], string][] = [
      [[], "Waiting for someone to join"],
      [[person(1, "Pia Lund"), person(2, "Quinn")], "Direct to everyone, encrypted"],
      [[person(1, "P", { link: "relayed" })], "Relayed to everyone, encrypted"],
      [[person(1, "P"), person(2, "Q", { link: "relayed" }), person(3, "R", { link: "relayed" })], "Direct to P, relayed to Q and R. All encrypted."],
      [[person(1, "P"), person(2, "Q", { link: "relayed" }), person(3, "R", { link: "connecting" })], "Direct to P. Relayed to Q. Connecting to R…"],
      [[person(1, "P", { link: "failed" })], "P can't connect."],
    ];
    for (const [people, note] of cases) expect(connectionNote(view({ people }))).toBe(note);
  });

  it("gives each person the first status that holds", () => {
    const cases: [Partial<PairView>, PairPerson, string][] = [
      [{}, person(1, "P", { away: true, link: "failed" }), "Reconnecting…"],
      [{}, person(1, "P", { link: "failed" }), "Can't connect"],
      [{ control: 1, sharer: 1 }, person(1, "P"), "Has control"],
      [{ sharer: 1 }, person(1, "P"), "Sharing their screen"],
      [{ role: "guest", you: 1 }, person(0, "Host"), "Sharing"],
      [{ role: "guest", you: 1, sharer: 2 }, person(0, "Host"), "Watching"],
      [{}, person(2, "Q"), "In the call"],
      [{ sharing: true }, person(2, "Q"), "Watching"],
    ];
    for (const [more, x, text] of cases) expect(personStatus(view(more), x).text).toBe(text);
  });

  it("describes a person in order, capitalised", () => {
    const guestSide = view({ role: "guest", you: 1, state: "in" });
    expect(describePerson(guestSide, person(0, "Hana", { muted: true, camera: false }))).toBe("Host, sharing their screen, muted, camera off");
    expect(describePerson(view(), person(1, "P", { camera: false }))).toBe("Camera off");
    expect(describePerson(view(), person(1, "P"))).toBe("Listening");
  });

  it("offers only what can be asked of a person", () => {
    expect(askItems(view(), person(1, "P", { muted: true, browser: true, camera: false })).map((a) => a.label)).toEqual(["Ask to unmute"]);
    expect(askItems(view(), person(1, "P", { camera: false })).map((a) => a.label)).toEqual(["Ask to turn on camera", "Ask to share screen"]);
    expect(askItems(view({ sharer: 1 }), person(1, "P")).map((a) => a.label)).toEqual(["Ask for control"]);
  });

  it("gives control only from a screen that is out, to someone who can take it", () => {
    const sharing = view({ sharing: true });
    expect(canGive(sharing, person(1, "P"))).toBe(true);
    expect(canGive(view(), person(1, "P"))).toBe(false);
    for (const more of [{ browser: true }, { away: true }, { link: "connecting" as const }]) expect(canGive(sharing, person(1, "P", more))).toBe(false);
    expect(canGive(view({ sharing: true, control: 1 }), person(1, "P"))).toBe(false);
  });

  it("writes initials and lists as the views show them", () => {
    expect([initials("x (host)"), initials("  "), initials("Ana María Lopez"), initials("ana")]).toEqual(["XH", "?", "AL", "A"]);
    expect([orList([]), orList(["A"]), orList(["A", "B", "C"])]).toEqual(["", "A", "A, B or C"]);
  });
});

describe("devices", () => {
  const mic = (id: string, name: string) => ({ id, name });
  it("finds a stored choice by id and name, then name, then id", () => {
    const list = [mic("a", "Desk mic"), mic("b", "Headset"), mic("c", "Headset")];
    expect(chooseDevice(list, mic("c", "Headset"))).toEqual(mic("c", "Headset"));
    expect(chooseDevice(list, mic("z", "Headset"))).toEqual(mic("b", "Headset"));
    expect(chooseDevice(list, mic("a", "Renamed"))).toEqual(mic("a", "Desk mic"));
    expect(chooseDevice(list, mic("z", "Gone"))).toBeUndefined();
    expect(chooseDevice(list, undefined)).toBeUndefined();
  });

  it("says when a chosen device is gone, the camera only while it is on", () => {
    const devices = { microphones: [mic("a", "Desk mic")], cameras: [mic("w", "Webcam")], defaultMicrophone: "Desk mic", defaultCamera: null };
    const gone = view({ helper: true, devices, microphone: mic("h", "Headset"), cameraDevice: mic("x", "Old cam") });
    expect(missingDeviceNote(gone)).toBe("Headset isn't connected, so the call uses Desk mic. Plug it in to switch back.");
    expect(missingDeviceNote({ ...gone, microphone: undefined })).toBeUndefined();
    expect(missingDeviceNote({ ...gone, microphone: undefined, camera: true })).toBe("Old cam isn't connected, so the call uses the system's default. Plug it in to switch back.");
    expect(missingDeviceNote({ ...gone, helper: false })).toBeUndefined();
  });
});

describe("invite links", () => {
  it("takes a whole link under the quick-tunnel domain and refuses anything else", () => {
    expect(parseInvite(`  https://Calm-Fox.trycloudflare.com/#${hex}\n`)).toEqual({ link: `https://Calm-Fox.trycloudflare.com/#${hex}`, host: "calm-fox.trycloudflare.com" });
    expect(parseInvite(`https://abc.trycloudflare.com#${hex.toUpperCase()}`)?.host).toBe("abc.trycloudflare.com");
    for (const bad of [`https://abc.trycloudflare.com/#${hex.slice(1)}`, `https://abc.example.com/#${hex}`, `http://abc.trycloudflare.com/#${hex}`,
      `https://a.b.trycloudflare.com/#${hex}`, `https://abc.trycloudflare.com/#${hex} extra`, "wyvel://pair"])
      expect(parseInvite(bad), bad).toBeUndefined();
    expect(NOT_AN_INVITE).toContain("https://{name}.trycloudflare.com/#…");
  });
});

describe("what the windows remember", () => {
  const now = Date.parse("2026-12-29T06:00:00Z");
  it("counts a stored call start only for the same role within a day", () => {
    const at = (hours: number, role = "host") => JSON.stringify({ role, at: now - hours * 3600_000 });
    expect(sinceFrom(at(2), "host", now)).toBe(now - 2 * 3600_000);
    expect(sinceFrom(at(25), "host", now)).toBeUndefined();
    expect(sinceFrom(at(2, "guest"), "host", now)).toBeUndefined();
    expect(sinceFrom("{not json", "host", now)).toBeUndefined();
  });

  it("keeps the bar folded only for the call that folded it", () => {
    const stored = JSON.stringify({ call: "host:7", compact: true });
    expect(compactFrom(stored, "host:7")).toBe(true);
    expect(compactFrom(stored, "host:8")).toBe(false);
    expect(compactFrom(null, "host:7")).toBe(false);
  });
});
