// Creates a database for a site on one of the SQL services, starting the service first when it's off.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import type { Site } from "../../client/state";
import { Button } from "../../controls/Button";
import { Dialog, DialogTitle } from "../../controls/Dialog";
import { Select } from "../../controls/Combobox";
import { CopyButton } from "../../controls/CopyButton";
import { Lamp } from "../../controls/Lamp";
import { goMain } from "../../placeHooks";
import { databaseServices, didNotStart, firstChoice, resultLine, serviceCaption, startWatch, stateHint, type CreatedDatabase, type UseRow } from "./createDatabase";
import { databaseLabel, serviceLamp, type Service } from "./services";

type Attempt = { number: number; service: string; starting: boolean };

export function CreateDatabaseDialog({ site, uses, onClose, onEnvWritten }: { site: Site; uses: UseRow[]; onClose: () => void; onEnvWritten: () => void }) {
  const client = useClient();
  const services = databaseServices(useWyvel((s) => s.services) as unknown as Service[]);
  const [first] = useState(() => firstChoice(services, uses, site.id));
  const [serviceId, setServiceId] = useState(first?.service ?? "");
  const [name, setName] = useState(first?.name ?? "");
  const [attempt, setAttempt] = useState<Attempt | null>(null);
  const [done, setDone] = useState<CreatedDatabase | null>(null);
  const [error, setError] = useState("");
  const [added, setAdded] = useState(false);
  const [adding, setAdding] = useState(false);
  const numbers = useRef(0);
  const current = useRef(0);
  const watch = useRef(startWatch());
  const service = services.find((s) => s.id === (attempt?.service ?? serviceId)) ?? services[0];
  const label = service ? databaseLabel(service) : "";

  // A start that failed after it began ends the attempt; its late answer is then ignored.
  useEffect(() => {
    if (!attempt?.starting || !service || !watch.current(service.state)) return;
    current.current = 0;
    setAttempt(null);
    setError(didNotStart(label, service.detail, service.logSource));
  }, [attempt, service, label]);

  const create = async () => {
    if (!service || !name.trim() || attempt) return;
    const number = ++numbers.current;
    current.current = number;
    watch.current = startWatch();
    watch.current(service.state);
    setError("");
    setAttempt({ number, service: service.id, starting: service.state !== "running" });
    try {
      const answer = (await client.createDatabase({ service: service.id, name: name.trim(), site: site.id })) as CreatedDatabase;
      if (current.current !== number) return;
      setDone(answer);
    } catch (e) {
      if (current.current !== number) return;
      setError(errorText(e));
    } finally {
      if (current.current === number) setAttempt(null);
    }
  };

  const addToEnv = async () => {
    if (!done) return;
    setAdding(true);
    setError("");
    try {
      await client.addServiceToSite(done.service, site.id, done.name);
      setAdded(true);
      client.reportNotice("Added to .env");
      onEnvWritten();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  const close = () => {
    current.current = 0;
    onClose();
  };
  const alert = error && <p role="alert" className="dk-note dk-error">{error}</p>;
  return (
    <Dialog onClose={close}>
      <DialogTitle className="dk-title-sm">Create database</DialogTitle>
      <p className="dk-muted">For {site.domain}, on one of Quenlo's database services.</p>
      {!service ? (
        <>
          <p className="dk-note">Add MySQL, MariaDB or PostgreSQL in Services first.</p>
          <div className="dk-dialog-foot">
            <Button onClick={close}>Close</Button>
            <Button variant="primary" onClick={() => { close(); goMain("/services"); }}>Services</Button>
          </div>
        </>
      ) : done ? (
        <div className="dk-form">
          <p className="dk-strong">{resultLine(done)}</p>
          <div className="dk-row-gap"><span className="dk-mono selectable">{done.url}</span><CopyButton text={done.url} /></div>
          {site.kind !== "static" && (
            <div className="dk-form">
              <div><Button disabled={added || adding} onClick={() => void addToEnv()}>{added ? "Added to .env" : "Add to .env"}</Button></div>
              <p className="dk-muted">Writes its connection settings into the site's .env and keeps everything else.</p>
            </div>
          )}
          {alert}
          <div className="dk-dialog-foot"><Button autoFocus variant="primary" onClick={close}>Done</Button></div>
        </div>
      ) : (
        <form className="dk-form" onSubmit={(e) => { e.preventDefault(); void create(); }}>
          <div className="dk-row-gap">
            <Lamp tone={serviceLamp(service.state)} />
            <Select label="Service" value={service.id} disabled={!!attempt} plain onChange={setServiceId}
              options={services.map((s) => ({ value: s.id, label: databaseLabel(s), note: stateHint(s.state) }))} />
          </div>
          {serviceCaption(label, service.state) && !attempt && <p className="dk-muted">{serviceCaption(label, service.state)}</p>}
          <label className="dk-form">Name
            <input className="dk-field dk-mono" autoFocus aria-label="Name" value={name} disabled={!!attempt} onChange={(e) => setName(e.target.value)} />
          </label>
          {attempt && (
            <div role="status">
              <p>{attempt.starting ? `Starting ${label}…` : `Creating ${name.trim()}…`}</p>
              {attempt.starting && service.state === "starting" && service.detail && <p className="dk-muted">{service.detail}</p>}
            </div>
          )}
          {alert}
          <div className="dk-dialog-foot">
            <Button onClick={close}>Cancel</Button>
            <Button variant="primary" submit disabled={!name.trim() || !!attempt}>Create database</Button>
          </div>
        </form>
      )}
    </Dialog>
  );
}
