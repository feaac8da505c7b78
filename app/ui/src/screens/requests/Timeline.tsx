// The Timeline tab: the request's waterfall (page, server, spans in start order) or its icicle.
import { useState } from "react";
import { Chips } from "../monitor/parts";
import { browserSpans, icicle, ms, pageTiming, serverSpans, serverTotalMs, stagesOf, type Span, type Trace } from "./traceModel";

const pct = (v: number, axis: number) => `${Math.min(100, Math.max(0, (100 * v) / Math.max(axis, 1e-9)))}%`;

function Bar({ s, offset, axis }: { s: Span; offset: number; axis: number }) {
  const start = offset + s.startMs;
  const cls = `dk-wbar ${s.kind}${s.bad ? " bad" : ""}${s.count > 1 ? " collapsed" : ""}${s.finding === "nPlusOne" ? " n1" : ""}${s.durationMs === 0 ? " instant" : ""}`;
  return (
    <span className={cls} data-finding={s.finding} style={{ left: pct(start, axis), width: s.durationMs === 0 ? undefined : `max(0.35%, ${pct(s.durationMs, axis)})` }}>
      {s.count > 1 && s.runs.map((r, i) => <span key={i} className="run" style={{ left: pct(r.startMs - s.startMs, s.durationMs), width: `max(1px, ${pct(r.durationMs, s.durationMs)})` }} />)}
    </span>
  );
}

export function Timeline({ trace }: { trace: Trace }) {
  const [view, setView] = useState<"waterfall" | "icicle">("waterfall");
  const timing = pageTiming(trace);
  const [zoom, setZoom] = useState<"page" | "server">("page");
  const spans = serverSpans(trace);
  const whole = !!timing && zoom === "page";
  const axis = whole ? timing!.totalMs : serverTotalMs(trace, spans);
  const offset = whole ? timing!.serverMs : 0;
  const stages = stagesOf(trace);
  const things = spans.reduce((a, s) => a + s.count, 0);
  const name = `Timeline of ${trace.method} ${trace.route}: ${ms(trace.durationMs)} on the server${timing?.loadMs !== undefined ? `, page loaded at ${ms(timing.loadMs)}` : ""}, ${things} ${things === 1 ? "thing" : "things"} it did`;
  const ticks = [0, 0.25, 0.5, 0.75, 1];
  return (
    <div className="dk-timeline">
      <div className="dk-trace-actions">
        <Chips label="View" value={view} options={[{ value: "waterfall", label: "Waterfall" }, { value: "icicle", label: "Icicle" }]} onChange={setView} />
        {timing && view === "waterfall" && <Chips label="Zoom" value={zoom} options={[{ value: "page", label: "Whole page" }, { value: "server", label: "Server only" }]} onChange={setZoom} />}
      </div>
      {view === "waterfall" ? (
        <>
          <p className="dk-muted dk-wlegend">{timing && <span>Browser · </span>}Stages · Queries · HTTP out · Cache, jobs, mail — Click a bar for its detail</p>
          <ol className="dk-waterfall" aria-label={name}>
            <li className="dk-wrow dk-whead" aria-hidden="true"><span /><span className="dk-wtrack">{ticks.map((t) => <span key={t} className={t === 0.25 || t === 0.75 ? "tick minor" : "tick"} style={{ left: `${t * 100}%` }}>{ms(Math.max(0, t * axis - offset))}</span>)}</span><span /></li>
            {whole && <li className="dk-wrow page"><span className="dk-wlabel">Page <span className="dk-muted dk-mono">https://{trace.site}.test{trace.path}</span></span>
              <span className="dk-wtrack"><span className="dk-wbar page" style={{ left: 0, width: pct(timing!.loadMs ?? axis, axis) }} /></span><span className="dk-wdur">{timing!.loadMs !== undefined ? ms(timing!.loadMs) : ""}</span></li>}
            <li className="dk-wrow server"><span className="dk-wlabel">{trace.method} {trace.route} <span className="dk-muted dk-mono">{trace.site}.test</span></span>
              <span className="dk-wtrack"><span className="dk-wbar server" style={{ left: pct(offset, axis), width: pct(trace.durationMs, axis) }}>
                {stages.map((st, i) => <span key={st.name} className={`stage s${i % 2}`} title={`${st.name}, ${ms(st.durationMs)}`} style={{ left: pct(st.startMs, trace.durationMs), width: pct(st.durationMs, trace.durationMs) }} />)}
              </span></span><span className="dk-wdur">{ms(trace.durationMs)}</span></li>
            {spans.map((s) => <li key={s.key} className={`dk-wrow${s.bad ? " bad" : ""}`} data-kind={s.kind} data-finding={s.finding}>
              <span className="dk-wlabel"><span className="dk-strong">{s.label}</span> <span className="dk-mono dk-muted">{s.text}</span></span>
              <span className="dk-wtrack"><Bar s={s} offset={offset} axis={axis} /></span><span className="dk-wdur">{s.sumMs > 0 ? ms(s.sumMs) : ""}</span></li>)}
            {whole && browserSpans(trace).map((s) => <li key={s.key} className={`dk-wrow browser${s.bad ? " bad" : ""}`}>
              <span className="dk-wlabel"><span className="dk-strong">{s.label}</span> <span className="dk-mono dk-muted">{s.text}</span></span>
              <span className="dk-wtrack"><Bar s={s} offset={0} axis={axis} /></span><span className="dk-wdur">{s.durationMs > 0 ? ms(s.durationMs) : ""}</span></li>)}
          </ol>
        </>
      ) : <Icicle trace={trace} />}
      {stages.length > 0 && <p className="dk-muted">Stages: {stages.map((s) => `${s.name} ${ms(s.durationMs)}`).join(", ")}.</p>}
    </div>
  );
}

function Icicle({ trace }: { trace: Trace }) {
  const ice = icicle(trace);
  const d = trace.durationMs || 1;
  const root = `${trace.method} ${trace.route}, ${ms(trace.durationMs)}`;
  const block = (b: (typeof ice.stages)[number], show: number) => (
    <span key={b.key} className={`dk-ice ${b.kind}${b.hot ? " hot" : ""}`} title={`${b.label}, ${ms(b.sumMs)}`} style={{ left: pct(b.startMs, d), width: `max(0.4%, ${pct(b.durationMs, d)})` }}>
      {b.durationMs / d > show ? b.label : ""}
    </span>
  );
  return (
    <div className="dk-icicle" role="img" aria-label={`Icicle of ${root}: ${ice.stages.map((s) => `${s.label} ${ms(s.sumMs)}`).join(", ")}. Slowest path: ${ice.path}.`}>
      <div className="dk-ice-layer"><span className="dk-ice root" style={{ left: 0, width: "100%" }}>{root}</span></div>
      <div className="dk-ice-layer">{ice.stages.map((b) => block(b, 0.09))}</div>
      <div className="dk-ice-layer">{ice.children.map((b) => block(b, 0.12))}</div>
      {ice.path && <p className="dk-muted">Slowest path: {ice.path}</p>}
    </div>
  );
}
