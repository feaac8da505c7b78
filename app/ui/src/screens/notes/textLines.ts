// Where each line of a text area starts, measured on a copy of its box, since wrapped lines make
// the top line something the scroll position alone can't tell.
const COPIED = ["fontFamily", "fontSize", "fontWeight", "fontStyle", "letterSpacing", "lineHeight", "tabSize", "wordSpacing", "textTransform"] as const;

export function lineTops(t: HTMLTextAreaElement): number[] {
  const cs = getComputedStyle(t);
  const m = document.createElement("div");
  for (const k of COPIED) m.style[k] = cs[k];
  const pad = parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight);
  Object.assign(m.style, { position: "absolute", visibility: "hidden", left: "-10000px", top: "0", whiteSpace: "pre-wrap", overflowWrap: "break-word", width: `${Math.max(1, t.clientWidth - pad)}px` });
  for (const line of t.value.split("\n")) {
    const d = document.createElement("div");
    d.textContent = line || "\u200b";
    m.append(d);
  }
  document.body.append(m);
  const tops = [...m.children].map((c) => (c as HTMLElement).offsetTop);
  m.remove();
  return tops;
}

// 1-based, like the syntax tree's lines.
export function topLine(tops: number[], scrollTop: number): number {
  let lo = 0, hi = tops.length - 1, found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid]! <= scrollTop) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found + 1;
}

export function lineStart(text: string, line: number): number {
  let at = 0;
  for (let n = 1; n < line; n++) {
    const next = text.indexOf("\n", at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  return at;
}
