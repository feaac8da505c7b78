// Development only: the tokens and controls in both themes, side by side.
import { useLayoutEffect, useState } from "react";
import { Icon, iconNames } from "@quenlo/icons";
import { COLOR_ROLES } from "@quenlo/design-tokens";
import { useClient } from "../client/react";
import { Button } from "../controls/Button";
import { Combobox } from "../controls/Combobox";
import { CopyButton } from "../controls/CopyButton";
import { Lamp } from "../controls/Lamp";
import { Switch } from "../controls/Toggles";
import type { LampTone } from "../controls/lampTone";

const SWATCHES = ["panel", "panel-sunken", "panel-raised", "wash", "rule", "rule-strong", "etch", "ink", "ink-strong", "signal", "signal-ink", "link", "wire", "fault", "pill", "sel"];
const TONES: LampTone[] = ["running", "starting", "stopped", "failed", "shared"];
const SITES = ["shop", "blog", "docs", "api", "admin", "old-invoicing", "crm", "wiki", "status", "mailer"].map((s, i) => ({
  value: s, label: `${s}.test`, hint: ["Laravel", "WordPress", "Astro", "Symfony", "Next.js"][i % 5], lamp: TONES[i % 5], mono: true,
}));

// Each token's computed value under one theme mark, read by switching the mark for a moment.
function readTokens(theme: "light" | "dark"): Record<string, string> {
  const root = document.documentElement;
  const kept = root.dataset.theme;
  root.dataset.theme = theme;
  const style = getComputedStyle(root);
  const out = Object.fromEntries(COLOR_ROLES.map(([role]) => [`--dk-${role}`, style.getPropertyValue(`--dk-${role}`).trim()]));
  if (kept === undefined) delete root.dataset.theme;
  else root.dataset.theme = kept;
  return out;
}

function Column({ theme }: { theme: "light" | "dark" }) {
  const [tokens, setTokens] = useState<Record<string, string>>({});
  const [on, setOn] = useState(true);
  const [site, setSite] = useState("shop");
  const [php, setPhp] = useState("8.4");
  useLayoutEffect(() => setTokens(readTokens(theme)), [theme]);
  return (
    <section className={`dk-design-col dk-${theme}`} style={{ ...tokens, colorScheme: theme }}>
      <h2 className="dk-title-sm">{theme === "light" ? "Light" : "Dark"}</h2>
      <div className="dk-design-swatches">
        {SWATCHES.map((s) => <span key={s} className="dk-swatch" title={s} style={{ background: `var(--dk-${s})` }}><span>{s}</span></span>)}
      </div>
      <p className="dk-title">Title 24</p>
      <p className="dk-title-sm">Small title 15</p>
      <p>Body text reads at 13 on 19.</p>
      <p className="dk-muted">Muted text for what matters less.</p>
      <p className="dk-mono">shop.test · 8.4.12 · /home/dev/code/shop</p>
      <div className="dk-design-row">{TONES.map((t) => <Lamp key={t} tone={t} />)}<Lamp tone="warn" /></div>
      <div className="dk-design-row">
        <Button variant="primary" icon="share">Share</Button>
        <Button>Secondary</Button>
        <Button variant="quiet">Quiet</Button>
        <Button tone="danger" icon="trash">Remove</Button>
        <Button tone="link">Link</Button>
      </div>
      <div className="dk-design-row">
        <Button size="small" variant="primary">Small</Button>
        <Button size="small" disabled>Disabled</Button>
        <Button icon="restart" label="Restart" />
        <CopyButton text="https://shop.test" />
      </div>
      <div className="dk-design-row">
        <Switch checked={on} label="Keep running" onChange={setOn} />
        <Switch checked={false} label="Disabled" disabled onChange={() => {}} />
      </div>
      <div className="dk-design-row">
        <Combobox label="PHP" value={php} onChange={setPhp} options={["8.4", "8.3", "8.2"].map((v) => ({ value: v, label: v, mono: true }))} />
        <Combobox label="Site" noun="sites" value={site} onChange={setSite} options={SITES} />
      </div>
      <input className="dk-field" placeholder="A text field" />
      <div className="dk-note">A note says something worth knowing.</div>
      <pre className="dk-log">[12:04:31] GET /checkout 200 41 ms{"\n"}[12:04:32] POST /cart 302 18 ms</pre>
    </section>
  );
}

export function DesignScreen() {
  const client = useClient();
  return (
    <div className="dk-screen dk-design" data-screen="design">
      <div className="dk-design-row">
        <Button onClick={() => client.reportNotice("Copied https://shop.test")}>Sample confirmation</Button>
        <Button onClick={() => client.reportError("Couldn't start shop.test: port 8080 is in use.")}>Sample error</Button>
      </div>
      <div className="dk-design-cols">
        <Column theme="light" />
        <Column theme="dark" />
      </div>
      <div className="dk-icon-grid">
        {iconNames.map((n) => (
          <span key={n} className="dk-icon-cell"><Icon name={n} size={20} /><Icon name={n} size={16} /><span>{n}</span></span>
        ))}
      </div>
    </div>
  );
}
