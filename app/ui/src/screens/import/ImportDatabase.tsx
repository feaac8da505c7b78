// Bringing a database across from another tool: the dump command for its own client, then a
// restore of the file into Quenlo's service, waiting once for a service still being set up.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { goMain } from "../../placeHooks";
import { firstSentence, majorMinor, type KindInfo, type Service } from "../services/services";
import "./importDatabase.css";

type DbKind = "mysql" | "mariadb" | "postgres";
const KINDS: { kind: DbKind; label: string; port: number }[] = [
  { kind: "mysql", label: "MySQL", port: 3306 }, { kind: "mariadb", label: "MariaDB", port: 3306 }, { kind: "postgres", label: "PostgreSQL", port: 5432 },
];
const extensions = (k: DbKind) => (k === "postgres" ? ["dump"] : ["sql", "gz"]);
export const shortVersion = (k: DbKind, v: string): string => (k === "postgres" ? v.split(".")[0] : majorMinor(v));

export function portOf(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : undefined;
}

type Outcome = { kind: "restoring"; service: string; database: string } | { kind: "waiting"; service: string } | { kind: "failed"; text: string } | { kind: "stopped"; service: string };

// Where a service being set up stands, in the words the restore step shows while it waits.
export function waitWords(service: string, s?: Pick<Service, "state" | "installed" | "detail">): { wait: true; words: string } | { wait: false; failure?: string } {
  if (!s) return { wait: false, failure: `${service} isn't in Quenlo any more, so nothing was restored. Choose Restore to add it again.` };
  const detail = s.detail?.replace(/\.$/, "");
  if (s.state === "running") return { wait: false };
  if (s.state === "failed")
    return { wait: false, failure: s.installed ? `${service} didn't start${detail ? `: ${detail}` : ""}. Open Services to see why, then restore.` : `${service} couldn't be installed${detail ? `: ${detail}` : ""}. Open Services to try again, then restore.` };
  if (s.state !== "starting")
    return { wait: false, failure: s.installed ? `${service} was turned off before it started, so nothing was restored. Turn it on in Services, then restore.` : `${service} was turned off before its download finished, so nothing was restored. Turn it on in Services to finish it, then restore.` };
  if (!s.installed && detail?.startsWith("Downloading ")) return { wait: true, words: `${service} is downloading (${detail.slice("Downloading ".length)})… Quenlo restores the dump once it's ready.` };
  if (!s.installed) return { wait: true, words: `Getting ${service} ready${detail ? ` (${detail})` : ""}… Quenlo restores the dump once it's ready.` };
  return { wait: true, words: `Starting ${service}… Quenlo restores the dump once it's running.` };
}

export function ImportDatabase() {
  const client = useClient();
  const services = useWyvel((s) => s.services) as unknown as Service[];
  const [catalog, setCatalog] = useState<KindInfo[] | { failed: string } | undefined>();
  const [kind, setKind] = useState<DbKind>("mysql");
  const [picked, setPicked] = useState(false);
  const [name, setName] = useState("");
  const [port, setPort] = useState("3306");
  const [command, setCommand] = useState<{ command: string; note?: string } | { failed: string } | undefined>();
  const [version, setVersion] = useState("");
  const [target, setTarget] = useState<string | undefined>();
  const [file, setFile] = useState<string | undefined>();
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const retried = useRef(false);
  useEffect(() => {
    client.serviceCatalog().then((c) => setCatalog(Array.isArray(c) ? (c as KindInfo[]) : []), (e) => setCatalog({ failed: firstSentence(errorText(e)) }));
  }, [client]);
  const kinds = Array.isArray(catalog) ? KINDS.filter((k) => k.kind !== "mariadb" || catalog.some((c) => c.kind === "mariadb")) : KINDS.filter((k) => k.kind !== "mariadb");
  const info = (k: DbKind) => (Array.isArray(catalog) ? catalog.find((c) => c.kind === k) : undefined);
  const versions = info(kind)?.versions ?? [];
  const label = KINDS.find((k) => k.kind === kind)!.label;
  // MySQL unless this computer can't run it, until the user picks.
  useEffect(() => {
    if (!Array.isArray(catalog) || picked) return;
    const first = KINDS.find((k) => !info(k.kind)?.unavailableReason && (k.kind !== "mariadb" || info("mariadb")));
    if (first && first.kind !== kind) { setKind(first.kind); setPort(String(first.port)); }
  }, [catalog]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { if (!versions.some((v) => v.version === version)) setVersion(versions[0]?.version ?? ""); }, [kind, catalog]); // eslint-disable-line react-hooks/exhaustive-deps
  const validPort = portOf(port);
  useEffect(() => {
    setCommand(undefined);
    if (!name.trim() || validPort === undefined) return;
    const n = ++asked.current;
    client.importDumpCommand(kind, name.trim(), validPort).then(
      (c) => n === asked.current && setCommand(c as { command: string; note?: string }),
      (e) => n === asked.current && setCommand({ failed: errorText(e) }),
    );
  }, [client, kind, name, validPort]);
  const service = `${label} ${shortVersion(kind, version)}`;
  const database = (target ?? name).trim();
  const serviceNow = services.find((s) => s.kind === kind && shortVersion(kind, s.version) === shortVersion(kind, version));
  const restore = async (again = false) => {
    if (!file || !version || !database) return;
    setBusy(true);
    setOutcome(undefined);
    try {
      await client.importDatabase(kind, version, database, file);
      setOutcome({ kind: "restoring", service, database });
      setFile(undefined);
    } catch (e) {
      // A first restore refused while the service is still being set up waits for it instead.
      const s = services.find((x) => x.kind === kind && shortVersion(kind, x.version) === shortVersion(kind, version));
      if (!again && s && s.state === "starting") {
        retried.current = false;
        setOutcome({ kind: "waiting", service });
      } else setOutcome({ kind: "failed", text: errorText(e) });
    }
    setBusy(false);
  };
  const waiting = outcome?.kind === "waiting";
  const now = waiting ? waitWords(service, serviceNow) : undefined;
  useEffect(() => {
    if (!waiting || !now) return;
    if (now.wait) return;
    if (now.failure) { setOutcome({ kind: "failed", text: now.failure }); return; }
    if (!retried.current) { retried.current = true; void restore(true); }
  }); // eslint-disable-line react-hooks/exhaustive-deps
  const locked = busy || waiting;
  const choose = (k: DbKind) => {
    setPicked(true);
    if ((k === "postgres") !== (kind === "postgres")) setFile(undefined);
    setKind(k);
    setPort(String(KINDS.find((x) => x.kind === k)!.port));
    setVersion(info(k)?.versions[0]?.version ?? "");
    setOutcome(undefined);
  };
  const pick = async () => {
    const f = await client.pickFile("Choose the dump file", extensions(kind));
    if (f) setFile(f);
  };
  return (
    <ol className="dk-import-steps">
      <li>
        <h2 className="dk-title-sm">Dump it with the other tool</h2>
        <p className="dk-muted">Run this in a terminal while the other tool's database is running. It writes the dump into the folder you run it in.</p>
        <div className="dk-import-fields">
          <label>Database{" "}
            <select className="dk-field" value={kind} disabled={locked} onChange={(e) => choose(e.target.value as DbKind)}>
              {kinds.map((k) => { const why = info(k.kind)?.unavailableReason; return <option key={k.kind} value={k.kind} disabled={!!why}>{k.label}{why ? ` (${firstSentence(why)})` : ""}</option>; })}
            </select>
          </label>
          <label>Database name <input className="dk-field dk-mono" value={name} disabled={locked} spellCheck={false} onChange={(e) => setName(e.target.value)} /></label>
          <label>Port <input className="dk-field dk-mono" inputMode="numeric" value={port} disabled={locked} aria-invalid={validPort === undefined} onChange={(e) => setPort(e.target.value)} /></label>
        </div>
        {validPort === undefined && <p role="alert" className="dk-fault">Use a port from 1 to 65535.</p>}
        {command && "command" in command && (
          <div className="dk-import-command"><code className="dk-mono selectable">{command.command}</code><CopyButton text={command.command} /></div>
        )}
        {command && "command" in command && command.note && <p className="dk-muted">{command.note}</p>}
        {command && "failed" in command && <p role="alert"><Lamp tone="failed" /> {command.failed}</p>}
      </li>
      <li>
        <h2 className="dk-title-sm">Quit the other tool's database</h2>
        <p className="dk-muted">Quenlo's own service uses the same port, so stop the other one first.</p>
      </li>
      <li>
        <h2 className="dk-title-sm">Restore into Quenlo</h2>
        <p className="dk-muted">Quenlo adds or turns on its {label} service, then restores the dump into a new database. It never replaces one that's there.</p>
        {catalog && "failed" in catalog && <p role="alert"><Lamp tone="failed" /> Quenlo couldn't list its database versions: {catalog.failed}. Try again in a moment.</p>}
        <div className="dk-import-fields">
          <label>Version{" "}
            <select className="dk-field" value={version} disabled={locked || !versions.length} onChange={(e) => setVersion(e.target.value)}>
              {versions.map((v) => <option key={v.version} value={v.version}>{shortVersion(kind, v.version)} · {v.installed ? "Installed" : v.note ?? ""}</option>)}
            </select>
          </label>
          <label>Name in Quenlo <input className="dk-field dk-mono" value={target ?? name} disabled={locked} spellCheck={false} onChange={(e) => setTarget(e.target.value)} /></label>
        </div>
        <div className="dk-import-fields">
          <Button size="small" disabled={locked} onClick={() => void pick()}>Choose dump file</Button>
          <span className={file ? "dk-mono selectable" : "dk-muted"}>{file ?? (kind === "postgres" ? "A .dump file" : "A .sql or .sql.gz file")}</span>
          {file && <Button variant="primary" size="small" disabled={locked || !version || !database} onClick={() => void restore()}>Restore</Button>}
        </div>
        {(busy || waiting) && (
          <p role="status"><Lamp tone="starting" /> {now && now.wait ? now.words : `Starting ${service}…`}
            {waiting && <> <Button size="small" onClick={() => setOutcome({ kind: "stopped", service })}>Cancel</Button></>}</p>
        )}
        {outcome?.kind === "restoring" && <p role="status">Restoring {outcome.database} into {outcome.service}. Follow it in <a href="#/backups" onClick={(e) => { e.preventDefault(); goMain("/backups"); }}>Backups</a>.</p>}
        {outcome?.kind === "stopped" && <p role="status">Stopped waiting. Quenlo keeps setting up {outcome.service}, and Services shows how it's going. Choose Restore once it's running.</p>}
        {outcome?.kind === "failed" && <p role="alert"><Lamp tone="failed" /> {outcome.text}</p>}
      </li>
    </ol>
  );
}
