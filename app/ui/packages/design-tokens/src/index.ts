// Motion tokens: springs and timed curves for the few moments the interface animates.
export type Curve = readonly [number, number, number, number];
export interface Spring { readonly type: "spring"; readonly stiffness: number; readonly damping: number; readonly mass: number }
export interface Timed { readonly duration: number; readonly ease: Curve | "linear" }

export const easeOut: Curve = [0.22, 1, 0.36, 1];
export const easeInOut: Curve = [0.65, 0, 0.35, 1];
export const easeThrow: Curve = [0.34, 1.56, 0.64, 1];

export const throwSpring: Spring = { type: "spring", stiffness: 700, damping: 32, mass: 0.6 };
export const settleSpring: Spring = { type: "spring", stiffness: 380, damping: 36, mass: 0.9 };
export const wireDraw: Timed = { duration: 0.6, ease: easeOut };
export const wirePulse: Timed = { duration: 0.9, ease: easeInOut };
export const reducedFade: Timed = { duration: 0.12, ease: "linear" };
export const durations = { quick: 0.12, base: 0.2, wire: 0.6 } as const;
export const snapTarget: Timed = { duration: 0.12, ease: easeOut };
export const snapIn: Timed = { duration: 0.28, ease: easeThrow };
export const pullOut: Timed = { duration: 0.2, ease: easeOut };

export const cssCurve = (c: Curve | "linear"): string => (c === "linear" ? "linear" : `cubic-bezier(${c.join(", ")})`);

// Colour roles as [role, light, dark]; "@role" names another role of the same theme.
export const COLOR_ROLES: readonly (readonly [string, string, string])[] = [
  ["panel", "#f5f2ed", "#11161e"],
  ["panel-sunken", "#ebe6de", "#171e29"],
  ["panel-raised", "#fbf9f6", "#1b2330"],
  ["wash", "#dbeae6", "#15272f"],
  ["rule", "#d8d2c7", "#2a3442"],
  ["rule-strong", "#857e73", "#6b7789"],
  ["etch", "#5b626c", "#8a96a6"],
  ["ink", "#444b55", "#c3cad3"],
  ["ink-strong", "#1b2330", "#f1f4f7"],
  ["signal", "#f5a524", "#f5a524"],
  ["signal-ink", "#8f5800", "#f5b54a"],
  ["signal-glow", "#f5a52473", "#f5a52480"],
  ["signal-ring", "#a86600", "#f5a524"],
  ["on-signal", "#1b2330", "#1b2330"],
  ["link", "#0b6b70", "#39c2c9"],
  ["wire", "#178d94", "#39c2c9"],
  ["link-lamp", "#2fb4bb", "#39c2c9"],
  ["link-ring", "#0b6b70", "#39c2c9"],
  ["link-glow", "#2fb4bb66", "#39c2c973"],
  ["fault", "#b0252b", "#ff6b70"],
  ["fault-glow", "#b0252b4d", "#ff6b7073"],
  ["fault-ring", "#b0252b", "#ff6b70"],
  ["focus", "#0b6b70", "#39c2c9"],
  ["hover", "#1b23300f", "#f1f4f712"],
  ["press", "#1b23301a", "#f1f4f71a"],
  ["selected", "#1b233012", "#f1f4f712"],
  ["pill", "#1b2330", "#f5f2ed"],
  ["on-pill", "#f5f2ed", "#1b2330"],
  ["sel", "#1b2330", "#2a3442"],
  ["on-sel", "#f5f2ed", "#f1f4f7"],
  ["on-sel-etch", "#a3adba", "#a3adba"],
  ["on-sel-fault", "#ff8a8e", "#ff8a8e"],
  ["nav-sel", "@panel-raised", "@sel"],
  ["nav-sel-ring", "@rule", "transparent"],
  ["on-nav-sel", "@ink-strong", "@on-sel"],
  ["nav-sel-icon", "@signal-ring", "@signal"],
  ["scrim", "#f5f2ed8c", "#11161e8c"],
  ["shadow-popover", "0 18px 44px -14px #1b23304d, 0 0 0 1px #d8d2c7", "0 18px 44px -10px #0000009e, 0 0 0 1px #2a3442"],
  ["shadow-window", "0 30px 60px -36px #1b233057, 0 0 0 1px #1b233024", "0 30px 60px -30px #000000b3, 0 0 0 1px #3e4b5e"],
  ["viz-app", "#256abf", "#3987e5"],
  ["viz-db", "#1baf7a", "#199e70"],
  ["viz-http", "#6250d6", "#9085e9"],
  ["viz-cache", "#e87ba4", "#d55181"],
  ["viz-q1", "#cde2fb", "#104281"],
  ["viz-q2", "#9ec5f4", "#1c5cab"],
  ["viz-q3", "#6da7ec", "#256abf"],
  ["viz-q4", "#3987e5", "#3987e5"],
  ["viz-q5", "#256abf", "#6da7ec"],
  ["viz-q6", "#184f95", "#9ec5f4"],
  ["viz-q7", "#0d366b", "#cde2fb"],
  ["viz-b99", "#86b6ef", "#1c5cab"],
  ["viz-b95", "#5598e7", "#2a78d6"],
  ["viz-b75", "#2a78d6", "#5598e7"],
  ["viz-b50", "#1c5cab", "#86b6ef"],
  ["viz-on-light", "@ink-strong", "@panel"],
];

const value = (v: string): string => (v.startsWith("@") ? `var(--dk-${v.slice(1)})` : v);
const block = (which: 1 | 2): string =>
  COLOR_ROLES.map((r) => `--dk-${r[0]}: ${value(r[which])};`).join(" ") + ` color-scheme: ${which === 1 ? "light" : "dark"};`;

// The theme style sheet: light by default, dark under the dark mark or, without a light mark,
// when the system prefers dark; the two classes force one palette on a part of a page.
export function themeCss(): string {
  const dark = block(2);
  return [
    `:root, .dk-light { ${block(1)} }`,
    `:root[data-theme="dark"], .dk-dark { ${dark} }`,
    `@media (prefers-color-scheme: dark) { :root:not([data-theme="light"]) { ${dark} } }`,
  ].join("\n");
}
