// Small pieces the monitor screens share: the site picker and chip rows.
import type { ReactNode } from "react";
import { useWyvel } from "../../client/react";
import { Combobox } from "../../controls/Combobox";
import { siteOption } from "../../controls/sites";
import { useSiteScope } from "../../controls/SiteControls";
import { Lamp } from "../../controls/Lamp";
import { ScreenOrPage } from "../ScreenFrame";

export function useDomainOf(): (site: string) => string {
  const sites = useWyvel((s) => s.sites);
  return (site: string) => sites.find((s) => s.id === site)?.domain ?? `${site}.test`;
}

// Inside a site's screen the scope pill decides; outside, the picker.
export function useShownSite(inSite: string | undefined, picked: string, setPicked: (s: string) => void): { site?: string; control: ReactNode } {
  const scope = useSiteScope(inSite);
  const sites = useWyvel((s) => s.sites);
  if (inSite) return { site: scope.site, control: scope.pill };
  const options = [{ value: "all", label: "All sites" }, ...sites.map(siteOption)];
  return { site: picked === "all" ? undefined : picked, control: <Combobox value={picked} label="Sites" noun="site" options={options} onChange={setPicked} /> };
}

export function Chips<T extends string>({ value, options, label, onChange }: { value: T; options: { value: T; label: ReactNode; count?: number }[]; label: string; onChange: (v: T) => void }) {
  return (
    <span className="dk-segments" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" role="radio" aria-checked={o.value === value} className={`dk-chip${o.value === value ? " on" : ""}`} onClick={() => onChange(o.value)}>
          {o.label}{o.count !== undefined && <span className="dk-count"> {o.count.toLocaleString("en-US")}</span>}
        </button>
      ))}
    </span>
  );
}

export function Badge({ words }: { words: string }) {
  return <span className="dk-mbadge"><Lamp tone="warn" size={6} announce={false} />{words}</span>;
}

export function Frame({ inSite, name, title, detail, children }: { inSite?: string; name: string; title: string; detail?: ReactNode; children: ReactNode }) {
  return <ScreenOrPage inSite={inSite} name={name} title={title} detail={detail}>{children}</ScreenOrPage>;
}
