// The app's one list picker: the ARIA combobox pattern on Radix's popover, which places the list,
// keeps it inside the window and closes it on a click elsewhere.
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { Icon } from "@quenlo/icons";
import { Lamp } from "./Lamp";
import { filterOptions, firstChoosable, lastChoosable, moveActive, SEARCH_AFTER, typeAhead, TYPE_AHEAD_MS, type ComboOption } from "./picker";

export function Highlight({ text, query }: { text: string; query: string }) {
  const q = query.trim();
  const i = q ? text.toLowerCase().indexOf(q.toLowerCase()) : -1;
  if (i < 0) return <>{text}</>;
  return <>{text.slice(0, i)}<mark>{text.slice(i, i + q.length)}</mark>{text.slice(i + q.length)}</>;
}

const printable = (e: KeyboardEvent) => e.key.length === 1 && e.key !== " " && !e.ctrlKey && !e.altKey && !e.metaKey;

export function Combobox({ value, options, label, noun, placeholder, disabled, variant = "toolbar", onChange }: {
  value: string | null; options: ComboOption[]; label: string; noun?: string; placeholder?: string; disabled?: boolean;
  variant?: "toolbar" | "field"; onChange: (value: string) => void;
}) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(-1);
  const typed = useRef({ text: "", at: 0 });
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const searchable = options.length > SEARCH_AFTER;
  const shown = searchable ? filterOptions(options, query) : options;
  const nounWord = noun ?? label.toLowerCase();
  const chosen = options.find((o) => o.value === value);
  const anyLamp = options.some((o) => o.lamp);

  useEffect(() => {
    if (active >= shown.length) setActive(shown.length - 1);
  }, [shown.length, active]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [active]);
  // A plain menu takes the keys itself; a searchable one through its field.
  useEffect(() => {
    if (open && !searchable) list.current?.focus();
  }, [open, searchable]);

  const openWith = (text = "") => {
    setQuery(searchable ? text : "");
    const base = searchable ? filterOptions(options, text) : options;
    const at = base.findIndex((o) => o.value === value);
    setActive(!text && at >= 0 && !base[at].disabled ? at : firstChoosable(base));
    setOpen(true);
  };
  const choose = (o: ComboOption | undefined) => {
    if (!o || o.disabled) return;
    setOpen(false);
    trigger.current?.focus();
    if (o.value !== value) onChange(o.value);
  };
  const jump = (key: string, from: number) => {
    const now = Date.now();
    typed.current = { text: now - typed.current.at <= TYPE_AHEAD_MS ? typed.current.text + key : key, at: now };
    return typeAhead(options, from, typed.current.text);
  };
  const onListKey = (e: KeyboardEvent) => {
    switch (e.key) {
      case "ArrowDown": e.preventDefault(); setActive((a) => moveActive(shown, a, 1)); return;
      case "ArrowUp": e.preventDefault(); setActive((a) => moveActive(shown, a, -1)); return;
      case "Home": e.preventDefault(); setActive(firstChoosable(shown)); return;
      case "End": e.preventDefault(); setActive(lastChoosable(shown)); return;
      case "Enter": e.preventDefault(); choose(shown[active]); return;
      case "Escape": e.preventDefault(); setOpen(false); trigger.current?.focus(); return;
      case "Tab": setOpen(false); return;
      case " ": if (!searchable) { e.preventDefault(); choose(shown[active]); } return;
    }
    if (!searchable && printable(e)) setActive((a) => jump(e.key, a));
  };
  const onTriggerKey = (e: KeyboardEvent) => {
    if (open) return onListKey(e);
    if (["ArrowDown", "ArrowUp", "Enter", " "].includes(e.key)) {
      e.preventDefault();
      openWith();
    } else if (printable(e)) {
      e.preventDefault();
      if (searchable) openWith(e.key);
      else {
        openWith();
        setActive(jump(e.key, options.findIndex((o) => o.value === value)));
      }
    }
  };

  return (
    <Popover.Root open={open} onOpenChange={(o) => !o && setOpen(false)}>
      <div className={`dk-combo dk-combo-${variant}`}>
        <Popover.Anchor asChild>
          <button ref={trigger} type="button" role="combobox" aria-haspopup="listbox" aria-expanded={open} aria-controls={`${id}-list`}
            aria-label={label} disabled={disabled} className="dk-combo-trigger" onClick={() => (open ? setOpen(false) : openWith())} onKeyDown={onTriggerKey}>
            {chosen?.lamp && <Lamp tone={chosen.lamp} announce={false} />}
            <span className={chosen?.mono ? "dk-mono" : undefined}>{chosen?.label ?? placeholder ?? label}</span>
            <Icon name="chevronDown" size={14} />
          </button>
        </Popover.Anchor>
        {open && (
          <Popover.Content className="dk-combo-pop" role={undefined} align="start" sideOffset={6} collisionPadding={8} onKeyDown={onListKey}
            // The field or the list takes the focus itself; closing gives it back to the trigger unless it moved on.
            onOpenAutoFocus={(e) => e.preventDefault()}
            onCloseAutoFocus={(e) => { e.preventDefault(); const at = document.activeElement; if (!at || at === document.body) trigger.current?.focus(); }}
            onInteractOutside={(e) => { if (trigger.current?.contains(e.target as Node)) e.preventDefault(); }}>
            {searchable && (
              <input className="dk-field dk-combo-search" autoFocus value={query} placeholder={`Search ${options.length} ${nounWord}`}
                aria-controls={`${id}-list`} aria-activedescendant={active >= 0 ? `${id}-${active}` : undefined}
                onChange={(e) => { setQuery(e.target.value); setActive(firstChoosable(filterOptions(options, e.target.value))); }} />
            )}
            <div ref={list} id={`${id}-list`} role="listbox" aria-label={label} tabIndex={searchable ? -1 : 0} className="dk-combo-list"
              aria-activedescendant={active >= 0 ? `${id}-${active}` : undefined}>
              {shown.map((o, i) => (
                <div key={o.value} id={`${id}-${i}`} data-index={i} role="option" aria-selected={o.value === value} aria-disabled={o.disabled}
                  className={`dk-combo-option${i === active ? " active" : ""}${o.disabled ? " disabled" : ""}`}
                  onMouseMove={() => !o.disabled && setActive(i)} onClick={() => choose(o)}>
                  {anyLamp && <span className="dk-combo-lamp">{o.lamp && <Lamp tone={o.lamp} announce={false} />}</span>}
                  <span className={o.mono ? "dk-mono" : undefined}><Highlight text={o.label} query={query} /></span>
                  {o.hint && <span className="dk-combo-hint" title={o.hint}><Highlight text={o.hint} query={query} /></span>}
                  <span className="dk-combo-tick">{o.value === value && <Icon name="check" size={14} />}</span>
                </div>
              ))}
            </div>
            {searchable && query.trim() && shown.length > 0 && <div className="dk-combo-foot" aria-live="polite">{shown.length} of {options.length} {nounWord}</div>}
            {shown.length === 0 && <div className="dk-combo-foot" aria-live="polite">{options.length === 0 ? `No ${nounWord} yet.` : `Nothing matches “${query.trim()}”.`}</div>}
          </Popover.Content>
        )}
      </div>
    </Popover.Root>
  );
}

export interface SelectOption { value: string; label: string; note?: string; disabled?: boolean }
export function Select({ value, options, label, plain, disabled, onChange }: {
  value: string; options: SelectOption[]; label: string; plain?: boolean; disabled?: boolean; onChange: (v: string) => void;
}) {
  return (
    <Combobox value={value} label={label} disabled={disabled} onChange={onChange}
      options={options.map((o) => ({ value: o.value, label: o.label, hint: o.note, disabled: o.disabled, mono: !plain }))} />
  );
}
