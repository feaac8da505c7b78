import { describe, expect, it } from "vitest";
import { portOf, shortVersion, waitWords } from "./ImportDatabase";

describe("the database step", () => {
  it.each([["3306", 3306], [" 5432 ", 5432], ["0", undefined], ["65536", undefined], ["33o6", undefined], ["", undefined]])("port %j", (text, want) => expect(portOf(text)).toBe(want));
  it("writes versions short", () => expect([shortVersion("mysql", "8.4.9"), shortVersion("postgres", "18.6.0")]).toEqual(["8.4", "18"]));
  it.each([
    [undefined, false, "MySQL 8.4 isn't in Quenlo any more, so nothing was restored. Choose Restore to add it again."],
    [{ state: "starting", installed: false, detail: "Downloading 40 of 168 MB" }, true, "MySQL 8.4 is downloading (40 of 168 MB)… Quenlo restores the dump once it's ready."],
    [{ state: "starting", installed: false, detail: "" }, true, "Getting MySQL 8.4 ready… Quenlo restores the dump once it's ready."],
    [{ state: "starting", installed: true }, true, "Starting MySQL 8.4… Quenlo restores the dump once it's running."],
    [{ state: "failed", installed: true, detail: "Port 3306 is taken." }, false, "MySQL 8.4 didn't start: Port 3306 is taken. Open Services to see why, then restore."],
    [{ state: "failed", installed: false }, false, "MySQL 8.4 couldn't be installed. Open Services to try again, then restore."],
    [{ state: "stopped", installed: false }, false, "MySQL 8.4 was turned off before its download finished, so nothing was restored. Turn it on in Services to finish it, then restore."],
    [{ state: "stopped", installed: true }, false, "MySQL 8.4 was turned off before it started, so nothing was restored. Turn it on in Services, then restore."],
  ])("a service %j", (s, wait, words) => {
    const got = waitWords("MySQL 8.4", s as never);
    expect(got.wait).toBe(wait);
    expect(got.wait ? got.words : got.failure).toBe(words);
  });
  it("a running service restores again", () => expect(waitWords("MySQL 8.4", { state: "running", installed: true })).toEqual({ wait: false }));
});
