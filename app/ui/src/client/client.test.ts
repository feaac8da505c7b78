import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WyvelClient } from "./operations";
import { DAEMON_DOWN, Refused, STALE_TASK } from "./state";
import { appTransport, readAnswer, type WyvelBridge } from "./transport";

// A bridge that records invokes and lets the test answer each `api` call.
function fakeBridge() {
  const calls: { cmd: string; args: any; settle: (ok: boolean, v: unknown) => void }[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const bridge: WyvelBridge = {
    label: "main",
    invoke: (cmd, args) => new Promise((res, rej) => calls.push({ cmd, args, settle: (ok, v) => (ok ? res(v) : rej(v)) })),
    listen: (event, h) => (handlers.set(event, h), () => handlers.delete(event)),
  };
  const reads = () => calls.filter((c) => c.cmd === "api" && c.args.path === "/v1/state");
  return { bridge, calls, reads, emit: (e: string, p: unknown) => handlers.get(e)?.(p) };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("reading the state", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it("asks every 500 ms until the daemon first answers, then leaves failures alone", async () => {
    const b = fakeBridge();
    const c = new WyvelClient(appTransport(b.bridge));
    c.start();
    for (let i = 0; i < 3; i++) {
      b.reads()[i].settle(false, DAEMON_DOWN);
      await vi.advanceTimersByTimeAsync(499);
      expect(b.reads()).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(b.reads()).toHaveLength(i + 2);
    }
    expect(c.isLoaded()).toBe(false);
    b.reads()[3].settle(true, { sites: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(c.isLoaded()).toBe(true);
    b.emit("wyvel-event", { type: "state" });
    b.reads()[4].settle(false, DAEMON_DOWN);
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.reads()).toHaveLength(5);
  });
});

describe("state events", () => {
  it("three during a read cause exactly one more read, after it", async () => {
    const b = fakeBridge();
    const c = new WyvelClient(appTransport(b.bridge));
    c.start();
    expect(b.reads()).toHaveLength(1);
    for (let i = 0; i < 3; i++) b.emit("wyvel-event", { type: "state" });
    expect(b.reads()).toHaveLength(1);
    b.reads()[0].settle(true, {});
    await flush();
    expect(b.reads()).toHaveLength(2);
    b.reads()[1].settle(true, {});
    await flush();
    expect(b.reads()).toHaveLength(2);
  });

  it("a state without features leaves every feature on; other events reach onEvent in order", async () => {
    const b = fakeBridge();
    const c = new WyvelClient(appTransport(b.bridge));
    const seen: string[] = [];
    c.onEvent((e) => seen.push(e.type));
    c.start();
    b.reads()[0].settle(true, { setupNeeded: true, features: null });
    await flush();
    expect(c.getState().features).toEqual({ debug: true, webhooks: true, pair: true, tasks: true, chat: true, backups: true, chosen: true });
    expect(c.getState().setupNeeded).toBe(true);
    b.emit("wyvel-event", { type: "log", line: "a" });
    b.emit("wyvel-event", { type: "dump" });
    expect(seen).toEqual(["log", "dump"]);
  });

  it("the daemon link's error is an error toast", () => {
    const b = fakeBridge();
    const c = new WyvelClient(appTransport(b.bridge));
    const errors: string[] = [];
    c.onError((m) => errors.push(m));
    c.start();
    b.emit("wyvel-daemon-error", DAEMON_DOWN);
    expect(errors).toEqual([DAEMON_DOWN]);
  });
});

describe("operations report by their code", () => {
  async function run(op: (c: WyvelClient) => Promise<unknown>, rejection: unknown) {
    const b = fakeBridge();
    const c = new WyvelClient(appTransport(b.bridge));
    const errors: string[] = [];
    c.onError((m) => errors.push(m));
    const out = op(c).catch((e) => e);
    // Most operations send once their code has loaded.
    // A first import on a loaded machine can take seconds.
    await vi.waitFor(() => expect(b.calls.length).toBeGreaterThan(0), { timeout: 20_000 });
    b.calls[0].settle(false, rejection);
    await flush();
    const reads = b.reads().length;
    b.reads().forEach((r) => r.settle(true, {}));
    return { thrown: await out, errors, reads, call: b.calls[0] };
  }

  it.each([
    ["renameSite refused: no toast, no read", (c: WyvelClient) => c.renameSite("shop", "store"), "That name is taken.", [], 0],
    ["stopSite refused: toast and a read", (c: WyvelClient) => c.stopSite("shop"), "shop is busy.", ["shop is busy."], 1],
    ["updateTask stale: passed on quietly", (c: WyvelClient) => c.updateTask("shop", "3", { title: "x" }), STALE_TASK, [], 0],
    ["updateTask other refusal: toasted", (c: WyvelClient) => c.updateTask("shop", "3", { title: "x" }), "No such task.", ["No such task."], 0],
  ])("%s", async (_name, op, rejection, toasts, reads) => {
    const r = await run(op, rejection);
    expect(r.thrown).toBeInstanceOf(Error);
    expect((r.thrown as Error).message).toBe(rejection);
    expect(r.errors).toEqual(toasts);
    expect(r.reads).toBe(reads);
  });

  it("sends the api command with method, path and body", async () => {
    const r = await run((c) => c.setPinned("my shop", true), "x");
    expect(r.call.args).toEqual({ method: "POST", path: "/v1/preferences/pinned", body: { site: "my shop", pinned: true } });
    const q = await run((c) => c.dumps("my shop"), "x");
    expect(q.call.args).toEqual({ method: "GET", path: "/v1/dumps?limit=200&site=my+shop", body: null });
  });

  it("a refusal that says more than why keeps its whole answer", async () => {
    const r = await run((c) => c.applyProject("shop", true, "f", []), { message: "Trust it first.", body: { error: "Trust it first.", fingerprint: "f" } });
    expect(r.thrown).toBeInstanceOf(Refused);
    expect((r.thrown as Refused).body.fingerprint).toBe("f");
    expect(String(r.thrown)).toBe("Trust it first.");
  });
});

describe("holding errors", () => {
  it("shows what a release did not cover, once", () => {
    const c = new WyvelClient(appTransport(fakeBridge().bridge));
    const shown: string[] = [];
    c.onError((m) => shown.push(m));
    const hold = c.holdErrors();
    c.reportError("a failed");
    c.reportError("b failed");
    expect(shown).toEqual([]);
    hold.release(["a failed"]);
    hold.release();
    expect(shown).toEqual(["b failed"]);
  });
  it("leaves a message to another open hold that holds it", () => {
    const c = new WyvelClient(appTransport(fakeBridge().bridge));
    const shown: string[] = [];
    c.onError((m) => shown.push(m));
    const outer = c.holdErrors();
    const inner = c.holdErrors();
    c.reportError("x");
    inner.release();
    expect(shown).toEqual([]);
    outer.release();
    expect(shown).toEqual(["x"]);
  });
});

describe("development proxy answers", () => {
  const answer = (ok: boolean, status: number, text: string) => readAnswer({ ok, status, statusText: "Bad Gateway", text: async () => text });
  it("read like the app's", async () => {
    expect(await answer(true, 200, "")).toBeNull();
    expect(await answer(true, 200, '{"a":1}')).toEqual({ a: 1 });
    await expect(answer(false, 400, '{"error":"No."}')).rejects.toThrow("No.");
    await expect(answer(false, 409, '{"error":"Trust.","fingerprint":"f"}')).rejects.toBeInstanceOf(Refused);
    await expect(answer(false, 502, "")).rejects.toThrow("Bad Gateway");
  });
});
