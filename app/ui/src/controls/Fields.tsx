// Fields that mark `{{variables}}` as they are typed, and the name-value editor built on them.
import { useLayoutEffect, useRef, type InputHTMLAttributes } from "react";
import { Icon } from "@quenlo/icons";
import { Button } from "./Button";
import { Checkbox } from "./Toggles";
import { variablePieces } from "./variables";

export function Variables({ text }: { text: string }) {
  return <>{variablePieces(text).map((p, i) => (p.variable ? <mark key={i} className="dk-var">{p.text}</mark> : <span key={i}>{p.text}</span>))}</>;
}

export function VarInput({ value, label, size = "field", note, onChange, ...rest }: {
  value: string; label: string; size?: "field" | "url"; note?: string; onChange: (v: string) => void;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "size">) {
  const input = useRef<HTMLInputElement>(null);
  const copy = useRef<HTMLDivElement>(null);
  const follow = () => {
    if (copy.current && input.current) copy.current.scrollLeft = input.current.scrollLeft;
  };
  useLayoutEffect(follow, [value]);
  return (
    <span className={`dk-var-input dk-var-${size}`}>
      <div ref={copy} className="dk-var-copy" aria-hidden="true"><Variables text={value} />{" "}</div>
      <input ref={input} className="dk-field" aria-label={label} value={value} spellCheck={false} autoCapitalize="off" autoCorrect="off" autoComplete="off"
        onChange={(e) => onChange(e.target.value)} onScroll={follow} onKeyUp={follow} onSelect={follow} {...rest} />
      {note && <span className="dk-var-note">{note}</span>}
    </span>
  );
}

export interface KeyValue { name: string; value: string; enabled?: boolean }
export interface InheritedRow { name: string; from: string; secret?: boolean }

export function KeyValueEditor({ rows, onChange, nameLabel = "Name", valueLabel = "Value", addLabel, inherited = [], placeholders, toggles = true, note }: {
  rows: KeyValue[]; onChange: (rows: KeyValue[]) => void; nameLabel?: string; valueLabel?: string; addLabel: string;
  inherited?: InheritedRow[]; placeholders?: { name?: string; value?: string }; toggles?: boolean; note?: string;
}) {
  const set = (i: number, change: Partial<KeyValue>) =>
    onChange(rows.map((r, j) => {
      if (j !== i) return r;
      const next = { ...r, ...change };
      if (next.enabled !== false) delete next.enabled;
      return next;
    }));
  return (
    <div className="dk-kv">
      {(rows.length > 0 || inherited.length > 0) && (
        <div className="dk-kv-head">{toggles && <span />}<span>{nameLabel}</span><span>{valueLabel}</span><span /></div>
      )}
      {rows.map((r, i) => {
        const who = r.name || `row ${i + 1}`;
        return (
          <div key={i} className={`dk-kv-row${r.enabled === false ? " off" : ""}`}>
            {toggles && <Checkbox checked={r.enabled !== false} label={`Send ${who}`} onChange={(on) => set(i, { enabled: on })} />}
            <VarInput value={r.name} label={`${nameLabel} name`} placeholder={placeholders?.name} onChange={(name) => set(i, { name })} />
            <VarInput value={r.value} label={`Value of ${who}`} placeholder={placeholders?.value} onChange={(value) => set(i, { value })} />
            <Button size="small" variant="quiet" icon="trash" label={`Remove ${who}`} onClick={() => onChange(rows.filter((_, j) => j !== i))} />
          </div>
        );
      })}
      {inherited.map((r) => (
        <div key={`in-${r.name}`} className="dk-kv-row inherited">
          {toggles && <span />}
          <span className="dk-mono">{r.secret && <Icon name="lock" size={12} />}{r.name}</span>
          <span className="dk-muted">{r.from}</span>
          <span />
        </div>
      ))}
      <div className="dk-kv-foot">
        <Button size="small" icon="plus" onClick={() => onChange([...rows, { name: "", value: "" }])}>{addLabel}</Button>
        {note && <span className="dk-muted">{note}</span>}
      </div>
    </div>
  );
}
