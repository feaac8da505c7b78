// Test only: draws one common control from the hash's JSON, so browser tests can drive controls
// that the screens of later changes will host.
import { useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import { themeCss } from "@quenlo/design-tokens";
import "@quenlo/design-tokens/tokens.css";
import "../../src/app.css";
import { ClientProvider, useClient } from "../../src/client/react";
import { Combobox } from "../../src/controls/Combobox";
import type { ComboOption } from "../../src/controls/picker";
import { Toasts } from "../../src/controls/Toasts";
import { TrustDialog, type TrustDialogProps } from "../../src/controls/TrustDialog";
import { CountUp } from "../../src/controls/charts/CountUp";
import { AreaChart, MirroredBars, StatusMix } from "../../src/controls/charts/HourCharts";
import { Sparkline } from "../../src/controls/charts/Sparkline";
import { Histogram, PercentileBands, TimeSplitArea, TimeSplitBar, VitalGauge, WaitRunBar } from "../../src/controls/charts/TimingCharts";

const style = document.createElement("style");
style.textContent = themeCss();
document.head.prepend(style);

type Props = Partial<TrustDialogProps> & { control?: "trust" | "combo" | "toasts" | "charts"; fail?: string; options?: ComboOption[]; value?: string; charts?: { kind: keyof typeof CHARTS; props: object }[] };
const props = JSON.parse(decodeURIComponent(location.hash.slice(1)) || "{}") as Props;
const seen: string[] = [];
(window as unknown as { __seen: string[] }).__seen = seen;

function Picker() {
  const [value, setValue] = useState(props.value ?? "");
  return <Combobox label="Site" noun="sites" value={value} options={props.options ?? []} onChange={(v) => (seen.push(`changed ${v}`), setValue(v))} />;
}

let toasts = 0;
function ToastButtons() {
  const client = useClient();
  return (
    <button type="button" onClick={() => {
      const n = ++toasts;
      client.reportNotice(`Notice ${n}`, { label: "Undo", run: () => seen.push(`undo ${n}`), onExpire: () => seen.push(`expired ${n}`) });
    }}>Add</button>
  );
}

// Each chart drawn from the props the test gives it, one figure each.
const CHARTS = { CountUp, Sparkline, AreaChart, StatusMix, MirroredBars, TimeSplitBar, TimeSplitArea, PercentileBands, Histogram, WaitRunBar, VitalGauge };
function Charts() {
  const [list, setList] = useState(props.charts ?? []);
  (window as unknown as { __charts: (l: typeof list) => void }).__charts = setList;
  return (
    <div style={{ display: "grid", gridTemplateColumns: "repeat(2, minmax(0, 1fr))", gap: 24, padding: 24 }}>
      {list.map((c, i) => {
        const Chart = CHARTS[c.kind] as (p: object) => ReactNode;
        return <figure key={i} data-chart={c.kind} style={{ margin: 0 }}><figcaption style={{ marginBottom: 8 }}>{c.kind}</figcaption><Chart {...c.props} /></figure>;
      })}
    </div>
  );
}

const confirm = () => (props.fail ? Promise.reject(new Error(props.fail)) : Promise.resolve());
createRoot(document.getElementById("root")!).render(
  <ClientProvider>
    {props.control === "charts" ? <Charts /> : props.control === "combo" ? <Picker /> : props.control === "toasts" ? <ToastButtons /> : (
      <TrustDialog open folder="" {...props} confirm={confirm} close={() => document.body.setAttribute("data-closed", "1")} />
    )}
    <Toasts />
  </ClientProvider>,
);
