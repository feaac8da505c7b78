// The toast stack of one window: errors, confirmations and live notifications, at most three.
import { useEffect, useRef, useState } from "react";
import { Icon } from "@quenlo/icons";
import { useClient } from "../client/react";
import type { LiveToast, ToastAction } from "../client/state";
import { Lamp } from "./Lamp";
import type { LampTone } from "./lampTone";
import { Sentence } from "./Sentence";

interface Item { n: number; message: string; kind: "error" | "notice" | "live"; lamp?: LampTone | "warn"; action?: ToastAction; stay: number; leaving?: boolean }

const LIVE_TONES: Record<LiveToast["lamp"], LampTone> = { fail: "failed", on: "running", start: "starting", share: "shared", off: "stopped", warn: "warn" };
const MAX = 3;

export function Toasts() {
  const client = useClient();
  const [items, setItems] = useState<Item[]>([]);
  const seq = useRef(0);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const showing = useRef<Item[]>([]);
  showing.current = items;

  useEffect(() => {
    const expire = (it: Item) => it.action?.onExpire?.();
    const drop = (n: number, run: boolean) => {
      clearTimeout(timers.current.get(n));
      timers.current.delete(n);
      setItems((list) => {
        const it = list.find((x) => x.n === n);
        if (it && run) expire(it);
        return list.filter((x) => x.n !== n);
      });
    };
    const add = (it: Omit<Item, "n">) => {
      const item = { ...it, n: ++seq.current };
      setItems((list) => {
        const next = [...list, item];
        const gone = next.slice(0, Math.max(0, next.length - MAX));
        for (const g of gone) {
          clearTimeout(timers.current.get(g.n));
          timers.current.delete(g.n);
          expire(g);
        }
        return next.slice(-MAX);
      });
      timers.current.set(item.n, setTimeout(() => drop(item.n, true), item.stay));
    };
    const offs = [
      client.onError((message) => add({ message, kind: "error", stay: 7000 })),
      client.onNotice(({ message, action }) => add({ message, kind: "notice", action, stay: action?.stayMs ?? (action ? 7000 : 4000) })),
      client.onLive((t) => add({ message: t.text, kind: "live", lamp: LIVE_TONES[t.lamp], action: t.action, stay: 7000 })),
    ];
    const all = timers.current;
    return () => {
      offs.forEach((off) => off());
      all.forEach((t) => clearTimeout(t));
      all.clear();
      showing.current.forEach(expire);
    };
  }, [client]);

  const close = (it: Item, ran: boolean) => {
    clearTimeout(timers.current.get(it.n));
    timers.current.delete(it.n);
    if (!ran) it.action?.onExpire?.();
    setItems((list) => list.filter((x) => x.n !== it.n));
  };

  return (
    <div className="dk-toasts" role="status" aria-live="polite" data-takes-clicks="">
      {items.map((it) => (
        <div key={it.n} className={`dk-toast dk-toast-${it.kind}`} style={{ animationDuration: `${it.action?.riseMs ?? 180}ms` }}>
          <span className="dk-toast-mark">
            {it.kind === "error" ? <Icon name="alert" size={16} /> : it.kind === "notice" ? <Icon name="check" size={16} /> : <Lamp tone={it.lamp as LampTone} announce={false} />}
          </span>
          <span className="dk-toast-text selectable"><Sentence text={it.message} /></span>
          {it.action && (
            <button type="button" className="dk-toast-action" onClick={() => { it.action!.run(); close(it, true); }}>
              {it.action.label}
            </button>
          )}
          <button type="button" className="dk-toast-dismiss" aria-label="Dismiss" title="Dismiss" onClick={() => close(it, false)}>
            <Icon name="close" size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
