import { Lamp } from "./Lamp";

export function Waiting({ words = "Loading…" }: { words?: string }) {
  return (
    <div className="dk-waiting" role="status">
      <Lamp tone="starting" announce={false} />
      <span>{words}</span>
    </div>
  );
}

export function WorkingDots() {
  return <span className="dk-working-dots" aria-hidden="true"><i /><i /><i /></span>;
}

export function WritingCaret() {
  return <span className="dk-writing-caret" aria-hidden="true" />;
}
