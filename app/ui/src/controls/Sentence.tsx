// The daemon's sentences mark commands and names with backticks: they read as code, not as marks.
export function Sentence({ text }: { text: string }) {
  const parts = text.split("`");
  // An odd count of marks pairs none reliably: the text stays as written.
  if (parts.length < 3 || parts.length % 2 === 0) return <>{text}</>;
  return <>{parts.map((p, i) => (i % 2 ? <code key={i} className="dk-mono selectable">{p}</code> : p))}</>;
}
