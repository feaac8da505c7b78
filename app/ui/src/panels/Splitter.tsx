import { useRef, useState } from "react";

// A focusable line between two parts; moves are distances from where the drag began.
export function Splitter({ orientation, label, value, gap, onStart, onMove, onCommit, onReset, readout }: {
  orientation: "vertical" | "horizontal"; label: string; value: number; gap?: boolean;
  onStart: () => void; onMove: (delta: number) => void; onCommit: () => void; onReset?: () => void; readout?: string;
}) {
  const from = useRef<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const along = (e: { clientX: number; clientY: number }) => (orientation === "vertical" ? e.clientX : e.clientY);
  const keys = orientation === "vertical" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  return (
    <div role="separator" tabIndex={0} aria-orientation={orientation === "vertical" ? "vertical" : "horizontal"} aria-label={label} aria-valuenow={Math.round(value)}
      className={`dk-splitter dk-splitter-${orientation}${gap ? " gap" : ""}${dragging ? " dragging" : ""}`}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        from.current = along(e);
        setDragging(true);
        onStart();
      }}
      onPointerMove={(e) => from.current !== null && onMove(along(e) - from.current)}
      onPointerUp={() => { if (from.current !== null) { from.current = null; setDragging(false); onCommit(); } }}
      onPointerCancel={() => { if (from.current !== null) { from.current = null; setDragging(false); onCommit(); } }}
      onDoubleClick={onReset}
      onKeyDown={(e) => {
        const i = keys.indexOf(e.key);
        if (i < 0) return;
        e.preventDefault();
        const d = (i === 0 ? -1 : 1) * (e.shiftKey ? 64 : 16);
        onStart();
        onMove(d);
        onCommit();
      }}>
      {dragging && readout && <span className="dk-splitter-readout">{readout}</span>}
    </div>
  );
}
