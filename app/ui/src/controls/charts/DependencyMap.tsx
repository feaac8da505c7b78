// The map of what a site talks to: the site in the middle, browsers coming in on the left, its
// databases, caches, hosts, queues and mail on an arc, and a dot along an edge for each live call.
import { useEffect, useMemo, useRef, useState } from "react";
import { useChartMotion, useSize } from "./chartParts";
import {
  CX, CY, KIND_WORD, MAP_MIN_WIDTH, MAX_PULSES, PH, PW, edgeWidth, mayPulse, nodeName, placeNodes, shareOf, type DependencyNode,
} from "./dependencyMath";
import "./dependency.css";

export interface Pulse { key: string; ok: boolean; id: number }

export function DependencyMap({ site, nodes, totalMs, pulses = [], selected, onPick }: {
  site: string; nodes: DependencyNode[]; totalMs?: number; pulses?: Pulse[]; selected?: string; onPick: (key: string | undefined) => void;
}) {
  const [ref, width] = useSize<HTMLDivElement>();
  const motion = useChartMotion();
  const placed = useMemo(() => placeNodes(nodes), [nodes]);
  const most = Math.max(0, ...nodes.map((n) => n.calls));
  const [moving, setMoving] = useState<(Pulse & { from: [number, number]; to: [number, number] })[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const seen = useRef<Set<number> | undefined>(undefined);
  const started = useRef(new Map<string, number[]>());
  // Calls already listed when the map appeared are not replayed.
  useEffect(() => {
    if (!seen.current) { seen.current = new Set(pulses.map((p) => p.id)); return; }
    const now = performance.now();
    const fresh = pulses.filter((p) => !seen.current!.has(p.id));
    if (!fresh.length) return;
    for (const p of fresh) seen.current.add(p.id);
    if (seen.current.size > 2000) seen.current = new Set(pulses.map((p) => p.id));
    const add: typeof moving = [];
    const counted: Record<string, number> = {};
    for (const p of fresh) {
      const n = placed.find((x) => x.key === p.key);
      if (!n) continue;
      counted[p.key] = (counted[p.key] ?? 0) + 1;
      if (!motion) continue;
      const times = started.current.get(p.key) ?? [];
      started.current.set(p.key, times);
      if (!mayPulse(times, now)) continue;
      add.push({ ...p, from: n.incoming ? [n.x, n.y] : [CX, CY], to: n.incoming ? [CX, CY] : [n.x, n.y] });
    }
    setCounts((c) => { const next = { ...c }; for (const [k, v] of Object.entries(counted)) next[k] = (next[k] ?? 0) + v; return next; });
    if (add.length) setMoving((m) => [...m, ...add].slice(-MAX_PULSES));
  }, [pulses, placed, motion]);

  const name = nodes.length ? `Dependency map of ${site}: ${nodes.map((n) => nodeName(n, nodes, totalMs)).join("; ")}` : `Dependency map of ${site}: nothing recorded yet`;
  if (!nodes.length) return <div className="dk-chart dk-chart-empty" role="img" aria-label={name} style={{ height: 120 }}>No calls from {site} yet</div>;
  const label = (n: DependencyNode) => {
    const share = shareOf(n, nodes, totalMs);
    return [share !== undefined ? `${share}% of time` : "", n.failures ? `${n.failures} failed` : ""].filter(Boolean).join(", ");
  };
  if (width && width < MAP_MIN_WIDTH) {
    return (
      <div ref={ref} className="dk-chart dk-depmap-list" aria-label={name}>
        <ul>{[...nodes].sort((a, b) => b.calls - a.calls).map((n) => (
          <li key={n.key}><button type="button" aria-pressed={selected === n.key} onClick={() => onPick(selected === n.key ? undefined : n.key)}>
            <span className="dk-strong">{n.label}</span> <span className="dk-muted">{KIND_WORD[n.kind]} · {n.calls} · {label(n)}</span>
            {!motion && counts[n.key] ? <span> +{counts[n.key]}</span> : null}
          </button></li>
        ))}</ul>
      </div>
    );
  }
  return (
    <div ref={ref} className="dk-chart dk-depmap" role="group" aria-label={name}>
      <svg viewBox={`0 0 ${PW} ${PH}`} width="100%" role="presentation">
        {placed.map((n) => {
          const dim = selected && selected !== n.key;
          return (
            <g key={`e-${n.key}`} opacity={dim ? 0.25 : 1}>
              <line x1={n.x} y1={n.y} x2={CX} y2={CY} className={n.failures ? "dk-depmap-edge bad" : "dk-depmap-edge"} strokeWidth={edgeWidth(n.calls, most)} />
              <text x={(n.x + CX) / 2} y={(n.y + CY) / 2 - 6} className="dk-depmap-label" textAnchor="middle">
                {label(n)}{!motion && counts[n.key] ? ` +${counts[n.key]}` : ""}
              </text>
            </g>
          );
        })}
        {moving.map((p) => (
          <circle key={p.id} r={8} cx={p.from[0]} cy={p.from[1]} className={p.ok ? "dk-depmap-pulse" : "dk-depmap-pulse bad"}
            style={{ "--dx": `${p.to[0] - p.from[0]}px`, "--dy": `${p.to[1] - p.from[1]}px` } as React.CSSProperties}
            onAnimationEnd={() => setMoving((m) => m.filter((x) => x.id !== p.id))} />
        ))}
        <g className="dk-depmap-site"><rect x={CX - 90} y={CY - 28} width={180} height={56} rx={10} /><text x={CX} y={CY + 6} textAnchor="middle">{site}</text></g>
      </svg>
      {placed.map((n) => (
        <button key={n.key} type="button" className={`dk-depmap-node${n.failures ? " bad" : ""}${selected === n.key ? " on" : ""}`} aria-pressed={selected === n.key}
          style={{ left: `${(n.x / PW) * 100}%`, top: `${(n.y / PH) * 100}%`, opacity: selected && selected !== n.key ? 0.45 : 1 }}
          onClick={() => onPick(selected === n.key ? undefined : n.key)}>
          <span className="dk-muted">{KIND_WORD[n.kind]}</span>
          <span className="dk-strong dk-mono">{n.label}</span>
          <span>{n.calls} {n.kind === "browser" ? (n.calls === 1 ? "request" : "requests") : n.calls === 1 ? "call" : "calls"}</span>
          {n.failures > 0 && <span className="dk-bad">{n.failures} failed</span>}
          {shareOf(n, nodes, totalMs) !== undefined && <span className="sr-only">{shareOf(n, nodes, totalMs)}% of time</span>}
        </button>
      ))}
      <ul className="dk-chart-key"><li>Thicker: more calls</li><li>Label: share of the site's time</li><li><span className="dk-swatch" style={{ background: "var(--dk-fault)" }} />Red: failures</li></ul>
    </div>
  );
}
