// What Home and Sites show while the daemon and its core services come up: one lamp per step, lit
// in order, then the screen.
import { createContext, useContext, useEffect, useRef, useState } from "react";
import { useClient, useLoaded, useWyvel } from "../../client/react";
import { Lamp } from "../../controls/Lamp";
import type { LampTone } from "../../controls/lampTone";
import { BOOT_GIVE_UP_MS, HOLD_MS, SLOW_BOOT_MS, STAGGER_MS, bootSteps, finishedPrefix, shownSteps, type BootStep } from "./boot";

const TONE: Record<BootStep["state"], LampTone> = { waiting: "stopped", doing: "starting", done: "running", failed: "failed" };
const HEARD: Record<BootStep["state"], string> = { waiting: "Waiting", doing: "Starting", done: "Ready", failed: "Failed" };
const booted = new WeakSet<object>();
const reduced = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function useBoot(): { booting: boolean; steps: BootStep[]; slow: boolean } {
  const client = useClient();
  const loaded = useLoaded();
  const core = useWyvel((s) => s.core);
  const siteCount = useWyvel((s) => s.sites.length);
  const [gaveUp, setGaveUp] = useState(false);
  const [slow, setSlow] = useState(false);
  const [lit, setLit] = useState(0);
  const allSettled = loaded && core.length > 0 && core.every((c) => c.state === "running" || c.state === "failed");
  const [booting, setBooting] = useState(() => !booted.has(client) && !allSettled);
  const steps = bootSteps(loaded, core, siteCount, gaveUp);
  const prefix = finishedPrefix(steps, gaveUp);
  const now = useRef(reduced());

  useEffect(() => {
    if (!booting) return;
    const t = setTimeout(() => setSlow(true), SLOW_BOOT_MS);
    return () => clearTimeout(t);
  }, [booting]);
  useEffect(() => {
    if (!booting || !loaded) return;
    const t = setTimeout(() => setGaveUp(true), BOOT_GIVE_UP_MS);
    return () => clearTimeout(t);
  }, [booting, loaded]);
  useEffect(() => {
    if (!booting) return;
    if (lit < prefix) {
      const t = setTimeout(() => setLit((n) => n + 1), now.current ? 0 : STAGGER_MS);
      return () => clearTimeout(t);
    }
    if (lit >= steps.length) {
      const t = setTimeout(() => {
        booted.add(client);
        setBooting(false);
      }, now.current ? 0 : HOLD_MS);
      return () => clearTimeout(t);
    }
  }, [booting, lit, prefix, steps.length, client]);
  useEffect(() => {
    if (!booting) booted.add(client);
  }, [booting, client]);
  return { booting, steps: shownSteps(steps, lit), slow };
}

export const REVEAL_MS = 1200;

// True for a while after this screen's boot handed over, while its content rises in. Decided
// while drawing, so the content never shows for a frame before it starts to rise.
export function useBootReveal(booting: boolean): boolean {
  const [was, setWas] = useState(booting);
  const [revealing, setRevealing] = useState(false);
  if (was !== booting) {
    setWas(booting);
    if (was && !reduced()) setRevealing(true);
  }
  useEffect(() => {
    if (!revealing) return;
    const t = setTimeout(() => setRevealing(false), REVEAL_MS);
    return () => clearTimeout(t);
  }, [revealing]);
  return revealing;
}

// Tells the screen frame below that its content rises in.
const Rising = createContext(false);
export const BootRising = Rising.Provider;
export const useBootRising = () => useContext(Rising);

export function BootSequence({ steps, slow, after = "Your sites show" }: { steps: BootStep[]; slow: boolean; after?: string }) {
  const current = steps.findIndex((s) => s.state !== "done" && s.state !== "failed");
  return (
    <div className="dk-boot">
      <ol className="dk-boot-steps" aria-label="Starting Quenlo">
        {steps.map((s, i) => (
          <li key={s.label} className={`${s.state}${current < 0 || i <= current ? " strong" : ""}`} aria-current={i === current ? "step" : undefined}>
            <span className="dk-boot-lamp"><Lamp tone={TONE[s.state]} size={10} announce={false} /><span className="sr-only">{HEARD[s.state]}</span></span>
            {i < steps.length - 1 && <span className={`dk-boot-wire${s.state === "done" || s.state === "failed" ? " filled" : ""}`} aria-hidden="true" />}
            <span className="dk-boot-label">{s.label}</span>
            <span className={`dk-boot-detail${s.state === "failed" ? " dk-fault" : ""}`}>{s.detail}</span>
          </li>
        ))}
      </ol>
      {slow && <p className="dk-muted">This is taking longer than usual. {after} as soon as Quenlo answers.</p>}
    </div>
  );
}
