// Timestamps: a pasted moment in every form code needs, and a wall time in a zone turned into one.
import { useEffect, useState } from "react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { formatClock, formatDay, formatInZone, formatMonth, httpDate, localZone, longDay, monthGrid, parseClock, parseDay, readTime, relative, sqlUtc, timeZones, today, zonedTime, type Clock, type Day } from "./time";
import { Split, useKept } from "./toolKit";

const READ_AS = { seconds: "Read as seconds", milliseconds: "Read as milliseconds", date: "Read as a date" } as const;
const sameDay = (a: Day, b: Day) => a.year === b.year && a.month === b.month && a.day === b.day;

function useNow(everyMs: number) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(t);
  }, [everyMs]);
  return now;
}

// A field that commits on Enter or when it loses focus; Escape drops what was typed.
function CommitField<T>({ label, value, show, read, commit }: { label: string; value: T; show: (v: T) => string; read: (t: string) => T | undefined; commit: (v: T) => void }) {
  const [typed, setTyped] = useState<string | undefined>();
  const [bad, setBad] = useState(false);
  const done = () => {
    if (typed === undefined) return;
    const v = read(typed);
    if (v === undefined) { setBad(true); return; }
    setBad(false);
    setTyped(undefined);
    commit(v);
  };
  return (
    <label className="dk-tool-row">{label}
      <input className="dk-field" aria-label={label} aria-invalid={bad} value={typed ?? show(value)} onChange={(e) => setTyped(e.target.value)} onBlur={done}
        onKeyDown={(e) => { if (e.key === "Enter") done(); if (e.key === "Escape") { setTyped(undefined); setBad(false); } }} />
    </label>
  );
}

function Row({ label, value }: { label: React.ReactNode; value: string }) {
  return <div><dt>{label}</dt><dd className="dk-mono selectable">{value} <CopyButton text={value} icon="copy" words="" label={`Copy ${typeof label === "string" ? label : "value"}`} /></dd></div>;
}

export function TimeTool() {
  const now = useNow(1000);
  const zones = useState(timeZones)[0];
  const [input, setInput] = useKept("time.input", () => String(Math.floor(Date.now() / 1000)));
  const [zone, setZone] = useKept("time.zone", "UTC");
  const [day, setDay] = useKept<Day>("time.day", () => today());
  const [clock, setClock] = useKept<Clock>("time.clock", { hours: 9, minutes: 0, seconds: 0 });
  const [dateZone, setDateZone] = useKept("time.dateZone", localZone);
  const [shown, setShown] = useKept("time.month", () => ({ year: today().year, month: today().month }));
  const read = readTime(input);
  const nowSecs = String(Math.floor(now / 1000));
  const ms = zonedTime(day, clock, dateZone);
  const pick = (d: Day) => { setDay(d); setShown({ year: d.year, month: d.month }); };
  const step = (by: number) => { const m = shown.month + by; setShown({ year: shown.year + Math.floor((m - 1) / 12), month: ((m - 1 + 120) % 12) + 1 }); };
  const grid = monthGrid(shown.year, shown.month);
  const zoneSelect = (value: string, set: (z: string) => void, label: string) => (
    <select className="dk-field" aria-label={label} value={value} onChange={(e) => set(e.target.value)}>{zones.map((z) => <option key={z} value={z}>{z}</option>)}</select>
  );
  return (
    <section aria-label="Timestamps">
      <h2 className="dk-title-sm">Timestamps</h2>
      <p className="dk-muted">Paste seconds, milliseconds or a date.</p>
      <Split id="time" initial={0.62}>
        <div className="dk-tool-pane" aria-label="Timestamp" role="group">
          <div className="dk-tool-row">
            <span className="dk-muted">Now <span className="dk-mono">{nowSecs}</span></span> <CopyButton text={nowSecs} words="" label="Copy now" />
            <Button size="small" onClick={() => setInput(nowSecs)}>Use now</Button>
          </div>
          <div className="dk-tool-row">
            <input className="dk-field dk-mono dk-tool-big" aria-label="Timestamp or date" aria-invalid={!!input.trim() && !read} placeholder="1792606831, 1792606831000 or 2026-10-21T18:20:31Z"
              value={input} onChange={(e) => setInput(e.target.value)} />
            {read && <span className="dk-badge">{READ_AS[read.as]}</span>}
          </div>
          {input.trim() && !read && <p role="alert" className="dk-fault">That isn't a timestamp or a date Quenlo can read.</p>}
          {read && (
            <>
              <h3 className="dk-title-sm">Readable</h3>
              <dl className="dk-tool-digests">
                <Row label="Local" value={formatInZone(read.ms)} />
                <Row label={zoneSelect(zone, setZone, "Zone")} value={formatInZone(read.ms, zone)} />
                <Row label="Relative" value={relative(read.ms, now)} />
              </dl>
              <h3 className="dk-title-sm">For code</h3>
              <dl className="dk-tool-digests">
                <Row label="UTC, ISO 8601" value={new Date(read.ms).toISOString()} />
                <Row label="Unix seconds" value={String(Math.floor(read.ms / 1000))} />
                <Row label="Milliseconds" value={String(read.ms)} />
                <Row label="HTTP date" value={httpDate(read.ms)} />
                <Row label="SQL, UTC" value={sqlUtc(read.ms)} />
              </dl>
            </>
          )}
        </div>
        <div className="dk-tool-pane" aria-label="Date to timestamp" role="group">
          <h3 className="dk-title-sm">Date to timestamp</h3>
          <CommitField label="Date" value={day} show={formatDay} read={parseDay} commit={pick} />
          <CommitField label="Time" value={clock} show={formatClock} read={parseClock} commit={setClock} />
          <div className="dk-tool-cal">
            <div className="dk-tool-row">
              <Button size="small" variant="quiet" aria-label="Previous month" onClick={() => step(-1)}>‹</Button>
              <span className="dk-strong">{formatMonth(shown.year, shown.month)}</span>
              <Button size="small" variant="quiet" aria-label="Next month" onClick={() => step(1)}>›</Button>
            </div>
            <div className="dk-tool-days" role="group" aria-label={formatMonth(shown.year, shown.month)}>
              {["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"].map((w) => <span key={w} className="dk-muted">{w}</span>)}
              {grid.map((d) => (
                <button key={`${d.month}-${d.day}`} type="button" aria-label={longDay(d)} aria-pressed={sameDay(d, day)}
                  className={[d.inMonth ? "" : "out", sameDay(d, today(now)) ? "today" : ""].join(" ").trim() || undefined} onClick={() => pick(d)}>{d.day}</button>
              ))}
            </div>
          </div>
          <label className="dk-tool-row">Time zone of the date {zoneSelect(dateZone, setDateZone, "Time zone of the date")}</label>
          <dl className="dk-tool-digests">
            <Row label="Unix seconds" value={String(Math.floor(ms / 1000))} />
            <Row label="Milliseconds" value={String(ms)} />
          </dl>
        </div>
      </Split>
    </section>
  );
}
