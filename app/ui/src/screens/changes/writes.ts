// One Git write at a time for the Changes page: the working word, what Git printed, why a commit or
// push failed, and the trust question a refused write waits on.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import type { Written } from "../../client/git";
import type { WyvelClient } from "../../client/operations";
import { Refused, trustAskOf, type TrustAsk } from "../../client/state";

export type WriteWord = "Staging" | "Unstaging" | "Discarding" | "Setting up Git" | "Trusting" | "Committing" | "Pushing";
export type TrustChoice = "cancel" | "skip" | "trust";
export type TrustAction = "commit" | "push" | "merge" | "write";
export interface TrustQuestion { ask: TrustAsk; action: TrustAction; unreadable: boolean; answer: (c: TrustChoice) => void }
type Raw = Record<string, unknown>;

export const QUICK_WRITE_MS = 400;
const MAX_OUTPUT = 500;
export const NO_ORIGIN = "This repository has no remote called origin. Add one in a terminal with git remote add origin <url>, then push again.";

// Terminal colour and control sequences, then the other control characters; tab and line feed stay.
export function plainLine(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "").replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, "");
}

// A message as Git keeps it from standard input with its default clean-up.
export function asGitStores(message: string): string {
  const lines = message.split("\n").map((l) => l.replace(/\s+$/, ""));
  const out: string[] = [];
  for (const l of lines) {
    if (l === "" && (out.length === 0 || out[out.length - 1] === "")) continue;
    out.push(l);
  }
  while (out.length && out[out.length - 1] === "") out.pop();
  return out.join("\n");
}

export interface GitWrites {
  busy: boolean;
  working?: WriteWord;
  output: string[];
  problem?: string;
  note?: string;
  noUpstream?: { branch: string; hasOrigin: boolean };
  question?: TrustQuestion;
  run: (write: () => Promise<Written>, o?: { done?: string; inline?: boolean; word?: WriteWord }) => Promise<string | undefined>;
  commit: (message: string, andPush: boolean) => Promise<boolean>;
  push: (setUpstream: boolean) => Promise<void>;
  stop: () => void;
}

export function useGitWrites(client: WyvelClient, site: string, take: (changes: Raw) => void, reload: () => void): GitWrites {
  const [busy, setBusy] = useState(false);
  const [working, setWorking] = useState<WriteWord>();
  const [output, setOutput] = useState<string[]>([]);
  const [problem, setProblem] = useState<string>();
  const [note, setNote] = useState<string>();
  const [noUpstream, setNoUpstream] = useState<GitWrites["noUpstream"]>();
  const [question, setQuestion] = useState<TrustQuestion>();
  // Set at once, before anything is asked, so two fast clicks cannot start two writes.
  const running = useRef(false);
  const live = useRef({ take, reload });
  live.current = { take, reload };

  useEffect(() => client.onEvent((e) => {
    const ev = e as unknown as { type: string; site?: string; text?: string };
    if (ev.type === "changesOutput" && ev.site === site && typeof ev.text === "string")
      setOutput((o) => [...o, plainLine(ev.text!)].slice(-MAX_OUTPUT));
  }), [client, site]);

  // The changes routes say `unreadable` as a flag, the project's trust as a list of files.
  const ask = (a: TrustAsk, action: TrustAction, raw: unknown) => new Promise<TrustChoice>((resolve) => {
    const said = (raw as Raw | undefined)?.unreadable;
    setWorking(undefined);
    setQuestion({ ask: a, action, unreadable: said === true || a.unreadable.length > 0, answer: (c) => { setQuestion(undefined); resolve(c); } });
  });
  const show = (w: Written | Raw) => {
    const split = w as Written;
    if (split.changes) live.current.take(split.changes);
    else live.current.reload();
    if (split.note) client.reportNotice(split.note);
  };
  const begin = (word: WriteWord, quick: boolean) => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    setOutput([]); setProblem(undefined); setNote(undefined); setNoUpstream(undefined);
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (quick) timer = setTimeout(() => setWorking(word), QUICK_WRITE_MS);
    else setWorking(word);
    return () => { clearTimeout(timer); running.current = false; setBusy(false); setWorking(undefined); };
  };

  const run: GitWrites["run"] = useCallback(async (write, o = {}) => {
    const end = begin(o.word ?? "Staging", true);
    if (!end) return undefined;
    try {
      for (;;) {
        try {
          const w = await write();
          show(w);
          if (o.done) client.reportNotice(o.done);
          return undefined;
        } catch (e) {
          const a = trustAskOf(e);
          if (!a) throw e;
          if ((await ask(a, "write", e instanceof Refused ? e.body : undefined)) !== "trust") { live.current.reload(); return undefined; }
          setWorking("Trusting");
          show(await client.trustRepository(site, a));
          setWorking(o.word);
        }
      }
    } catch (e) {
      const why = errorText(e);
      if (!o.inline) client.reportError(why);
      live.current.reload();
      return why;
    } finally {
      end();
    }
  }, [client, site]); // eslint-disable-line react-hooks/exhaustive-deps

  // Pushes, answering trust questions; the destination when it went.
  const pushing = async (setUpstream: boolean): Promise<string | undefined> => {
    setWorking("Pushing");
    let req: Raw = setUpstream ? { setUpstream: true } : {};
    for (;;) {
      let a: Raw;
      try { a = (await client.pushChanges(site, req)) as Raw; } catch (e) { setProblem(errorText(e)); live.current.reload(); return undefined; }
      if (a.outcome === "pushed") {
        show(a);
        const where = a.pushed as { remote: string; branch: string };
        return `${where.remote}/${where.branch}`;
      }
      if (a.outcome === "noUpstream") { setNoUpstream({ branch: String(a.branch), hasOrigin: a.hasOrigin === true }); return undefined; }
      const t = trustAskOf(refusedOf(a));
      if (!t) { setProblem("Quenlo couldn't read the daemon's answer to the push. Try again."); return undefined; }
      const choice = await ask(t, "push", a);
      if (choice === "cancel") return undefined;
      req = { ...(setUpstream ? { setUpstream: true } : {}), ...hooksFor(choice, t) };
      setWorking("Pushing");
    }
  };

  const commit: GitWrites["commit"] = useCallback(async (message, andPush) => {
    const end = begin("Committing", false);
    if (!end) return false;
    try {
      let req: Raw = { message };
      for (;;) {
        let a: Raw;
        try { a = (await client.commitChanges(site, req)) as Raw; } catch (e) { setProblem(errorText(e)); live.current.reload(); return false; }
        if (a.outcome === "committed") {
          show(a);
          const stored = String(a.message ?? "");
          if (a.hooksRan === true && asGitStores(stored) !== asGitStores(message))
            setNote(`A hook changed the message to: ${stored.split("\n")[0].trim()}`);
          const hash = String((a.commit as { hash?: string } | undefined)?.hash ?? "");
          const to = andPush ? await pushing(false) : undefined;
          client.reportNotice(to ? `Committed and pushed to ${to}` : `Committed ${hash}`);
          return true;
        }
        const t = trustAskOf(refusedOf(a));
        if (!t) { setProblem("Quenlo couldn't read the daemon's answer to the commit. Try again."); return false; }
        const choice = await ask(t, "commit", a);
        if (choice === "cancel") return false;
        req = { message, ...hooksFor(choice, t) };
        setWorking("Committing");
      }
    } finally {
      end();
    }
  }, [client, site]); // eslint-disable-line react-hooks/exhaustive-deps

  const push: GitWrites["push"] = useCallback(async (setUpstream) => {
    const end = begin("Pushing", false);
    if (!end) return;
    try {
      const to = await pushing(setUpstream);
      if (to) client.reportNotice(`Pushed to ${to}`);
    } finally {
      end();
    }
  }, [client, site]); // eslint-disable-line react-hooks/exhaustive-deps

  const stop = useCallback(() => void client.cancelChangesWrite(site).catch(() => {}), [client, site]);
  return { busy, working, output, problem, note, noUpstream, question, run, commit, push, stop };
}

const hooksFor = (choice: TrustChoice, t: TrustAsk): Raw =>
  choice === "skip" ? { hooks: "skip" } : { hooks: "trustAndRun", fingerprint: t.fingerprint, digest: t.digest };

// A needsTrust answer read as the refusal trustAskOf knows.
const refusedOf = (a: Raw) => new Refused("needsTrust", a);
