// First run: four steps in the main window that check the ports, make the one-time set-up, choose
// the features and add sites.
import { useEffect, useState } from "react";
import { Icon } from "@quenlo/icons";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { LogoMark } from "../../controls/LogoMark";
import { Waiting } from "../../controls/Waiting";
import type { LampTone } from "../../controls/lampTone";
import { goMain } from "../../placeHooks";
import { ONBOARDED_KEY, storage } from "../../shell/storage";
import { useAddSite } from "../sites/SitesScreen";
import { FeatureRows } from "../settings/SettingsSections";
import { ImportChecklist } from "../import/ImportChecklist";
import { SOURCE_LABELS, foundLine, knownTools, type ImportFound, type ImportSource } from "../import/importPlan";
import { FIRST_RUN_FEATURES, endPlace, holderNames, stillMissing, type FeatureKey } from "./features";

const STEPS = ["Check ports", "Set up Linux", "Choose features", "Add your sites"];

interface PortCheck { what: string; note: string; holder?: string; ours: boolean }

function PortsStep({ next }: { next: () => void }) {
  const client = useClient();
  const [checks, setChecks] = useState<PortCheck[] | null>(null);
  const [failed, setFailed] = useState("");
  const [checking, setChecking] = useState(false);
  const read = async () => {
    setChecking(true);
    setFailed("");
    try {
      setChecks((await client.checkPorts()) as PortCheck[]);
    } catch (e) {
      setFailed(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => void read(), []);
  const held = (checks ?? []).filter((c) => c.holder && !c.ours);
  return (
    <section className="dk-onboard-step" aria-labelledby="step-title">
      <h1 id="step-title" className="dk-title">Check that Quenlo's ports are free</h1>
      <p className="dk-lede">Quenlo answers every .test address from this computer. It needs these ports to itself.</p>
      {checks === null && !failed ? <Waiting words="Checking ports…" /> : (
        <ul className="dk-port-checks">
          {(checks ?? []).map((c) => {
            const tone: LampTone = c.holder && !c.ours ? "failed" : "running";
            return (
              <li key={c.what}>
                <Lamp tone={tone} />
                <span className="dk-mono dk-strong">{c.what}</span>
                <span className="dk-muted">{c.note}</span>
                <span className={tone === "failed" ? "dk-fault" : "dk-muted"}>{c.ours ? "Quenlo has it" : c.holder ? `In use by ${c.holder}` : "Free"}</span>
              </li>
            );
          })}
        </ul>
      )}
      {failed && <p role="alert" className="dk-fault">Quenlo couldn't check its ports: {failed}</p>}
      <div className="dk-onboard-foot">
        {held.length || failed ? (
          <>
            {held.length > 0 && <p className="dk-muted">Close or stop {holderNames(held.map((h) => h.holder as string))}, then check again.</p>}
            <Button variant="primary" disabled={checking} onClick={() => void read()}>Check again</Button>
            {failed && <Button onClick={next}>Continue</Button>}
          </>
        ) : checks && <Button variant="primary" onClick={next}>Continue</Button>}
      </div>
    </section>
  );
}

function SetupStep({ next }: { next: () => void }) {
  const client = useClient();
  const needed = useWyvel((s) => s.setupNeeded);
  const setup = useWyvel((s) => s.setup);
  const core = useWyvel((s) => s.core);
  const [started, setStarted] = useState(false);
  const [ran, setRan] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [said, setSaid] = useState("");
  const run = async () => {
    setBusy(true);
    setStarted(true);
    setRan(false);
    setError("");
    setSaid("");
    try {
      setSaid((await client.runSetup()) ?? "");
      setRan(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  // A run that ended without an error while the daemon still asks for set-up: say what is missing
  // and let the user go on.
  const left = ran && needed ? stillMissing(setup) : "";
  return (
    <section className="dk-onboard-step" aria-labelledby="step-title">
      <h1 id="step-title" className="dk-title">Set up Linux for Quenlo</h1>
      <p className="dk-lede">Linux asks for your password once to make the changes that aren't in place yet. Nothing from Quenlo runs as root afterwards. These are the only changes, and Settings › Remove undoes all of them:</p>
      <ul className="dk-setup-changes">
        <li><Icon name="globe" size={16} /><span><span className="dk-strong">Send .test addresses to Quenlo</span><span className="dk-muted">systemd-resolved, or NetworkManager's dnsmasq (Quenlo turns it on where it's installed), sends .test names to Quenlo's DNS server on 127.0.0.1. The password prompt names Quenlo.</span></span></li>
        <li><Icon name="shield" size={16} /><span><span className="dk-strong">Trust Quenlo's certificates</span><span className="dk-muted">The Quenlo CA joins the system's certificates, then your browsers'. It can only sign .test names.</span></span></li>
        <li><Icon name="rack" size={16} /><span><span className="dk-strong">Let Quenlo answer on ports 80 and 443</span><span className="dk-muted">Quenlo's background service may open ports below 1024, so addresses need no port number. Nothing else gets that right.</span></span></li>
      </ul>
      <div className="dk-lamp-row" aria-live="polite">
        {["proxy", "dns", "ca"].map((id) => {
          const c = core.find((x) => x.id === id);
          return <span key={id} className="dk-lamp-item"><Lamp tone={started && c ? c.state : "stopped"} />{c?.label ?? id}</span>;
        })}
      </div>
      {error && <p role="alert" className="dk-fault">{error}</p>}
      {said && <p role="status" className="dk-note">{said}</p>}
      {left && <p role="status" className="dk-note">{left}</p>}
      <div className="dk-onboard-foot">
        {!needed ? <Button variant="primary" onClick={next}>Continue</Button> : (
          <>
            <p className="dk-muted">Linux asks for your password to allow the changes, then Quenlo adds its certificate to your browsers.</p>
            <Button variant={left || error ? "secondary" : "primary"} icon="key" disabled={busy} onClick={() => void run()}>{busy ? "Setting up…" : "Set up Linux"}</Button>
            {(left || error) && <Button variant="primary" onClick={next}>Continue</Button>}
          </>
        )}
      </div>
    </section>
  );
}

function FeaturesStep({ next }: { next: (features: Record<FeatureKey, boolean>) => void }) {
  const client = useClient();
  const [on, setOn] = useState(FIRST_RUN_FEATURES);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    const { dictation: _d, meetings: _m, ...rest } = on;
    await client.setFeatures({ ...rest, chosen: true }).catch(() => {});
    setSaving(false);
    next(on);
  };
  return (
    <section className="dk-onboard-step" aria-labelledby="step-title">
      <h1 id="step-title" className="dk-title">What will you use Quenlo for?</h1>
      <p className="dk-lede">Turn on what you need; the rest stays out of the sidebar and out of the way. You can change this any time in Settings › Features.</p>
      <FeatureRows value={on} onChange={(key, v) => setOn((o) => ({ ...o, [key]: v }))} />
      <div className="dk-onboard-foot"><Button variant="primary" disabled={saving} onClick={() => void save()}>Continue</Button></div>
    </section>
  );
}

function SitesStep({ finish, importFrom }: { finish: () => void; importFrom: (source: ImportSource) => void }) {
  const client = useClient();
  const add = useAddSite();
  const [tools, setTools] = useState<ImportFound[]>([]);
  useEffect(() => {
    let live = true;
    client.importFound().then((f) => live && setTools(knownTools(f)), () => {});
    return () => { live = false; };
  }, [client]);
  return (
    <section className="dk-onboard-step" aria-labelledby="step-title">
      <h1 id="step-title" className="dk-title">Add the folders you work in</h1>
      <p className="dk-lede">Park a folder and every project inside it gets an address: ~/Projects/shop becomes shop.test. Quenlo detects PHP, Python, Node and static projects.</p>
      {tools.length > 0 && <p>{foundLine(tools)}</p>}
      <div className="dk-onboard-foot">
        {tools.map((t, i) => (
          <Button key={t.source} variant={i === 0 ? "primary" : "secondary"} icon="download" onClick={() => importFrom(t.source)}>Import from {SOURCE_LABELS[t.source]}</Button>
        ))}
        <Button variant={tools.length ? "secondary" : "primary"} icon="folder" onClick={async () => { if (await add.park()) finish(); }}>Park a folder</Button>
        <Button icon="link" onClick={async () => { if (await add.link()) finish(); }}>Link one project</Button>
        <Button variant="quiet" onClick={finish}>Skip for now</Button>
      </div>
    </section>
  );
}

// An import inside first run: a clean import ends first run; one that left something out keeps its
// report on screen until Continue.
function ImportStep({ source, finish, back }: { source: ImportSource; finish: () => void; back: () => void }) {
  const label = SOURCE_LABELS[source];
  return (
    <section className="dk-onboard-step" aria-labelledby="step-title">
      <h1 id="step-title" className="dk-title">Import from {label}</h1>
      <p className="dk-lede">Quenlo reads {label}'s settings once and changes nothing in it. Untick what you don't want, then choose Import.</p>
      <ImportChecklist source={source} onCancel={back} onImported={(r) => r.failed.length === 0 && finish()}
        after={<Button variant="primary" onClick={finish}>Continue</Button>} />
    </section>
  );
}

export function OnboardingScreen() {
  const [step, setStep] = useState(0);
  const [end, setEnd] = useState("/sites");
  const [importing, setImporting] = useState<ImportSource | null>(null);
  const finish = () => {
    storage.set(ONBOARDED_KEY, "1");
    goMain(end);
  };
  return (
    <div className="dk-onboard" data-screen="onboarding">
      <nav className="dk-onboard-side" aria-label="First run">
        <span className="dk-onboard-mark"><LogoMark size={24} /> quenlo</span>
        <ol>
          {STEPS.map((s, i) => (
            <li key={s} aria-current={i === step ? "step" : undefined} className={i === step ? "current" : i < step ? "done" : undefined}>
              <span className="dk-onboard-num">{i < step ? <Icon name="check" size={12} /> : i + 1}</span>{s}
            </li>
          ))}
        </ol>
      </nav>
      <div className="dk-onboard-body" key={`${step}${importing ?? ""}`}>
        {step === 0 && <PortsStep next={() => setStep(1)} />}
        {step === 1 && <SetupStep next={() => setStep(2)} />}
        {step === 2 && <FeaturesStep next={(f) => { setEnd(endPlace(f)); setStep(3); }} />}
        {step === 3 && (importing
          ? <ImportStep source={importing} finish={finish} back={() => setImporting(null)} />
          : <SitesStep finish={finish} importFrom={setImporting} />)}
      </div>
    </div>
  );
}
