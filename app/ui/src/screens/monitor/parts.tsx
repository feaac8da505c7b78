// Small pieces the monitor screens share: the site picker, chip rows and a virtual list.
import { useEffect, useRef, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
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

// A long list drawn only where it shows.
export function VList<T>({ items, itemKey, estimate, row, className, label, role = "list", centre }: {
  items: readonly T[]; itemKey: (t: T, i: number) => string; estimate: number; row: (t: T, i: number) => ReactNode; className?: string; label?: string; role?: string;
  centre?: number;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({ count: items.length, getScrollElement: () => scroller.current, estimateSize: () => estimate, overscan: 8, getItemKey: (i) => itemKey(items[i], i) });
  useEffect(() => { if (centre !== undefined && centre >= 0) v.scrollToIndex(centre, { align: "center" }); }, [centre]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div ref={scroller} className={`dk-vlist ${className ?? ""}`} tabIndex={0} role={role} aria-label={label} data-rows={items.length}>
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {v.getVirtualItems().map((it) => (
          <div key={it.key} data-index={it.index} ref={v.measureElement} role={role === "list" ? "listitem" : undefined} style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${it.start}px)` }}>
            {row(items[it.index], it.index)}
          </div>
        ))}
      </div>
    </div>
  );
}

export function Badge({ words }: { words: string }) {
  return <span className="dk-mbadge"><Lamp tone="warn" size={6} announce={false} />{words}</span>;
}

export function Frame({ inSite, name, title, detail, children }: { inSite?: string; name: string; title: string; detail?: ReactNode; children: ReactNode }) {
  return <ScreenOrPage inSite={inSite} name={name} title={title} detail={detail}>{children}</ScreenOrPage>;
}
