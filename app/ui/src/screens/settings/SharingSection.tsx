// Settings › Sharing: where a shared site gets its address, who may open it, how long a share
// lasts, and the relay key for Rova calls.
import { useState } from "react";
import { errorText } from "../../client/core";
import { useClient, useWyvel } from "../../client/react";
import { Button } from "../../controls/Button";
import { Lamp } from "../../controls/Lamp";
import { Switch } from "../../controls/Toggles";
import { sharingSummary, withAddress, LIFETIMES, type SharingSettings } from "./sharing";
import "./sharing.css";

export function SharingSection() {
  const client = useClient();
  const saved = useWyvel((s) => s.sharing) as SharingSettings;
  const relay = useWyvel((s) => s.pairSettings) as { relayKey?: boolean; relayKeyId?: string };
  const [failure, setFailure] = useState("");
  const [password, setPassword] = useState("");
  const [typed, setTyped] = useState("");
  const [settingUp, setSettingUp] = useState(false);
  const [adding, setAdding] = useState(false);
  const [works, setWorks] = useState(false);
  const [removing, setRemoving] = useState(false);
  const removeKey = async () => {
    setRemoving(true);
    setWorks(false);
    // The client says why a removal failed.
    await client.pairRelayRemove().catch(() => {});
    setRemoving(false);
  };
  const save = async (change: Partial<SharingSettings>, pw?: string) => {
    setFailure("");
    try {
      await client.setSharing({ ...saved, ...change }, pw);
      return true;
    } catch (e) {
      setFailure(errorText(e).replace(/^Error: /, ""));
      return false;
    }
  };
  const add = async (ip: string) => {
    const next = withAddress(saved.allowedIps, ip);
    if (next !== saved.allowedIps && (await save({ allowedIps: next }))) setTyped("");
  };
  const domain = saved.domain;
  return (
    <section className="dk-settings-section" aria-labelledby="sharing-title">
      <h2 id="sharing-title" className="dk-title-sm">Shared addresses</h2>
      <div className="dk-share-cards" role="radiogroup" aria-label="Address">
        <button type="button" role="radio" aria-checked={!saved.useDomain} className={`dk-share-card${!saved.useDomain ? " on" : ""}`} onClick={() => void save({ useDomain: false })}>
          <span className="dk-strong">Random address</span><span className="dk-mono dk-muted">quiet-river-42.trycloudflare.com</span><span className="dk-muted">No account. Changes each time you share.</span>
        </button>
        <button type="button" role="radio" aria-checked={!!saved.useDomain} className={`dk-share-card${saved.useDomain ? " on" : ""}`}
          onClick={() => (domain ? void save({ useDomain: true }) : setSettingUp(true))}>
          <span className="dk-strong">Your domain</span><span className="dk-mono dk-muted">{domain ? domain.pattern.replace("{site}", "shop") : "shop.dev.example.com"}</span>
          <span className="dk-muted">{domain ? "Stays the same." : settingUp ? "Set it up below: about two minutes." : "Choose to set it up with a Cloudflare account."}</span>
        </button>
      </div>
      {domain && <DomainConnected tunnel={domain.tunnelName} pattern={domain.pattern} />}
      {!domain && settingUp && <DomainSetUp close={() => setSettingUp(false)} />}

      <h3 className="dk-title-sm">Who can open shared sites</h3>
      <div className="dk-share-row">
        <Switch checked={!!saved.protected} label="Ask for a password" onChange={(on) => {
          if (on && !saved.hasPassword && !password) return setFailure("Type a password first");
          void save({ protected: on }, password || undefined).then((ok) => ok && setPassword(""));
        }} />
        <input className="dk-field" type="password" aria-label="Share password" placeholder={saved.hasPassword ? "Password set; type to change" : "Password"} value={password} onChange={(e) => setPassword(e.target.value)} />
        {password && <Button size="small" onClick={() => void save({}, password).then((ok) => ok && setPassword(""))}>Save password</Button>}
      </div>
      <p className="dk-muted">Visitors type it once; any user name works.</p>
      <Switch checked={!!saved.restrictIps} label="Only allow these IP addresses" onChange={(on) => void save({ restrictIps: on })} />
      <ul className="dk-share-chips" aria-label="Allowed addresses">
        {saved.allowedIps.length === 0 ? <li className="dk-muted">No addresses yet.</li> : saved.allowedIps.map((ip) => (
          <li key={ip} className="dk-chip"><span className="dk-mono">{ip}</span><Button size="small" variant="quiet" icon="close" label={`Remove ${ip}`} onClick={() => void save({ allowedIps: saved.allowedIps.filter((x) => x !== ip) })} /></li>
        ))}
      </ul>
      <form className="dk-share-row" onSubmit={(e) => { e.preventDefault(); void add(typed); }}>
        <input className="dk-field dk-mono" aria-label="IP address or range" placeholder="203.0.113.0/24" value={typed} onChange={(e) => setTyped(e.target.value)} />
        <Button submit disabled={!typed.trim()}>Add</Button>
        <Button onClick={() => void client.myIp().then(add, (e) => setFailure(errorText(e).replace(/^Error: /, "")))}>Add my IP</Button>
      </form>
      <p className="dk-muted">Everyone else gets a page saying the site isn't open to them. Addresses come from Cloudflare, so they can't be faked. Works for random addresses and your domain.</p>
      <p>{sharingSummary(saved)}</p>

      <h3 className="dk-title-sm">While a site is shared</h3>
      <div className="dk-share-row">
        <span id="lifetime-label">Stop sharing after</span>
        <span className="dk-segments" role="radiogroup" aria-labelledby="lifetime-label">
          {LIFETIMES.map(([label, minutes]) => {
            const on = (saved.expireMinutes ?? undefined) === minutes;
            return <button key={label} type="button" role="radio" aria-checked={on} className={`dk-chip${on ? " on" : ""}`} onClick={() => void save({ expireMinutes: minutes })}>{label}</button>;
          })}
        </span>
      </div>
      <Switch checked={!saved.allowIndexing} label="Keep shared sites out of search engines" onChange={(on) => void save({ allowIndexing: !on })} />
      <p className="dk-muted">Visitors' requests show in Requests with their IP address and a globe mark.</p>

      <h3 className="dk-title-sm">Relay for pairing</h3>
      <div className="dk-share-row">
        <Lamp tone={relay.relayKey ? "running" : "stopped"} />
        <span>{relay.relayKey ? `Relay on through your Cloudflare account${relay.relayKeyId ? `. Key ${relay.relayKeyId}` : ""}` : "Relay off: calls on strict networks may not connect"}</span>
        {relay.relayKey ? <Button size="small" variant="quiet" disabled={removing} onClick={() => void removeKey()}>Remove key</Button>
          : !adding && <Button size="small" onClick={() => { setWorks(false); setAdding(true); }}>Add TURN key</Button>}
      </div>
      {works && relay.relayKey && <p role="status">Relay works. Calls that can't connect directly now go through Cloudflare.</p>}
      <p className="dk-muted">Most calls connect directly. When a network blocks that, the relay passes the encrypted call through your Cloudflare account; it can't see or hear it. Only the host needs a key: people who join get short-lived access from your Quenlo. Relayed calls count against Cloudflare's free 1,000 GB a month.</p>
      {adding && !relay.relayKey && <RelayKey close={() => setAdding(false)} onWorks={() => { setWorks(true); setAdding(false); }} />}
      {failure && <p role="alert" className="dk-fault">{failure}</p>}
    </section>
  );
}

function DomainConnected({ tunnel, pattern }: { tunnel: string; pattern: string }) {
  const client = useClient();
  const [busy, setBusy] = useState(false);
  return (
    <div className="dk-share-row">
      <Lamp tone="shared" /><span>Connected. Tunnel {tunnel} serves {pattern}.</span>
      <Button size="small" disabled={busy} onClick={() => { setBusy(true); void client.disconnectDomain().catch(() => {}).finally(() => setBusy(false)); }}>Disconnect</Button>
    </div>
  );
}

function DomainSetUp({ close }: { close: () => void }) {
  const client = useClient();
  const [token, setToken] = useState("");
  const [zones, setZones] = useState<{ id: string; name: string }[] | undefined>();
  const [zone, setZone] = useState("");
  const [pattern, setPattern] = useState("");
  const [busy, setBusy] = useState<"" | "check" | "connect">("");
  const [failure, setFailure] = useState("");
  const check = async () => {
    setBusy("check");
    setFailure("");
    try {
      const found = (await client.cloudflareZones(token)) as { id: string; name: string }[];
      setZones(found);
      if (found[0]) {
        setZone(found[0].id);
        setPattern(`{site}.${found[0].name}`);
      }
    } catch (e) {
      setFailure(errorText(e).replace(/^Error: /, ""));
    }
    setBusy("");
  };
  const connect = async () => {
    setBusy("connect");
    setFailure("");
    try {
      await client.connectDomain(token, zone, pattern);
      setToken("");
    } catch (e) {
      setFailure(errorText(e).replace(/^Error: /, ""));
    }
    setBusy("");
  };
  const chosen = zones?.find((z) => z.id === zone);
  return (
    <div className="dk-card dk-share-setup" aria-label="Set up your domain" role="group">
      <div className="dk-share-row"><span className="dk-strong">Set up your domain</span><Button size="small" variant="quiet" tone="link" onClick={close}>Cancel</Button></div>
      <ol>
        <li>
          <p>Create a Cloudflare API token.</p>
          <p className="dk-muted">Choose Create Custom Token, then add these three permissions:</p>
          <ul className="dk-mono"><li>Account, Cloudflare Tunnel, Edit</li><li>Zone, DNS, Edit</li><li>Zone, Zone, Read</li></ul>
          <p className="dk-muted">Under Zone Resources, choose Include, Specific zone, and the domain you'll share on.</p>
          <Button size="small" onClick={() => void client.openUrl("https://dash.cloudflare.com/profile/api-tokens")}>Open Cloudflare API tokens</Button>
        </li>
        <li>
          <p>Paste it and check it.</p>
          <div className="dk-share-row">
            <label className="dk-share-field"><span>Cloudflare API token</span>
              <input className="dk-field" type="password" value={token} onChange={(e) => { setToken(e.target.value); setZones(undefined); }} /></label>
            <Button size="small" disabled={!token || !!busy} onClick={() => void check()}>{busy === "check" ? "Checking…" : "Check token"}</Button>
          </div>
        </li>
        <li className={zones ? undefined : "dk-dim"}>
          <p>Choose the domain and address, then connect.</p>
          {zones?.length === 0 && <p className="dk-muted">This token can't see any domains.</p>}
          {!!zones?.length && (
            <div className="dk-share-row">
              <label className="dk-share-field"><span>Domain</span>
                <select className="dk-field" value={zone} onChange={(e) => { setZone(e.target.value); setPattern(`{site}.${zones.find((z) => z.id === e.target.value)?.name ?? ""}`); }}>
                  {zones.map((z) => <option key={z.id} value={z.id}>{z.name}</option>)}
                </select></label>
              <label className="dk-share-field"><span>Address pattern</span>
                <input className="dk-field dk-mono" value={pattern} onChange={(e) => setPattern(e.target.value)} /></label>
              <Button size="small" variant="primary" disabled={!!busy || !pattern.includes("{site}")} onClick={() => void connect()}>{busy === "connect" ? "Connecting…" : "Connect"}</Button>
            </div>
          )}
          {chosen && <p className="dk-muted">Keep the address one level below the domain, such as {`{site}-dev.${chosen.name}`}, so Cloudflare's free certificate covers it.</p>}
        </li>
      </ol>
      {failure && <p role="alert" className="dk-fault">{failure}</p>}
    </div>
  );
}

function RelayKey({ close, onWorks }: { close: () => void; onWorks: () => void }) {
  const client = useClient();
  const [id, setId] = useState("");
  const [token, setToken] = useState("");
  const [testing, setTesting] = useState(false);
  const [failure, setFailure] = useState("");
  const test = async () => {
    if (!id || !token || testing) return;
    setTesting(true);
    setFailure("");
    try {
      await client.pairRelaySet(id, token);
      onWorks();
    } catch (e) {
      setFailure(`Test failed. ${errorText(e).replace(/^Error: /, "")}`);
    }
    setTesting(false);
  };
  return (
    <form className="dk-card dk-share-setup" aria-label="Add a TURN key" onSubmit={(e) => { e.preventDefault(); void test(); }}>
      <div className="dk-share-row"><span className="dk-strong">Add a TURN key</span><Button size="small" variant="quiet" tone="link" onClick={close}>Cancel</Button></div>
      <ol>
        <li><p>Open TURN in the Cloudflare dashboard.</p><p className="dk-muted">It's under Realtime, then TURN. A free account works.</p>
          <Button size="small" onClick={() => void client.openUrl("https://dash.cloudflare.com/?to=/:account/calls")}>Open Cloudflare TURN</Button></li>
        <li><p>Choose Create TURN key, and name it wyvel.</p><p className="dk-muted">Cloudflare shows the key token only once, so keep that page open.</p></li>
        <li><p>Paste the Key ID and Key token, then test them.</p>
          <div className="dk-share-row">
            <label className="dk-share-field"><span>Key ID</span>
              <input className="dk-field dk-mono" value={id} onChange={(e) => setId(e.target.value)} /></label>
            <label className="dk-share-field"><span>Key token</span>
              <input className="dk-field" type="password" value={token} onChange={(e) => setToken(e.target.value)} /></label>
            <Button submit disabled={!id || !token || testing}>Test relay</Button>
          </div>
          {testing && <p><Lamp tone="starting" /> Testing the relay…</p>}
        </li>
      </ol>
      {failure && <p role="alert" className="dk-fault">{failure}</p>}
    </form>
  );
}
