import { Icon } from "@quenlo/icons";

export function Checkbox({ checked, indeterminate = false, label, id, tabIndex, onChange }: {
  checked: boolean; indeterminate?: boolean; label: string; id?: string; tabIndex?: number;
  onChange: (checked: boolean, shift: boolean) => void;
}) {
  const mixed = indeterminate && !checked;
  return (
    <button type="button" role="checkbox" id={id} tabIndex={tabIndex} aria-label={label} aria-checked={mixed ? "mixed" : checked}
      className={`dk-check${checked ? " on" : ""}${mixed ? " mixed" : ""}`}
      onClick={(e) => onChange(mixed ? true : !checked, e.shiftKey)}>
      {checked && <Icon name="check" size={12} />}
      {mixed && <span className="dk-check-dash" />}
    </button>
  );
}

export function Switch({ checked, label, showLabel = true, name, disabled, onChange }: {
  checked: boolean; label: string; showLabel?: boolean; name?: string; disabled?: boolean; onChange: (on: boolean) => void;
}) {
  return (
    <label className={`dk-switch-row${disabled ? " disabled" : ""}`}>
      <button type="button" role="switch" aria-checked={checked} aria-label={name ?? label} disabled={disabled}
        className={`dk-switch${checked ? " on" : ""}`} onClick={() => onChange(!checked)}>
        <span className="dk-switch-knob" />
      </button>
      <span className={showLabel ? "dk-switch-label" : "sr-only"}>{label}</span>
    </label>
  );
}
