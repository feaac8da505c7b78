// A small bar chart of a few counts, scaled to its largest; the tiles draw their last hour with it.
export function Sparkline({ values, tone = "ink", height = 32, label }: { values: number[]; tone?: "ink" | "fault" | "slow"; height?: number; label: string }) {
  const top = Math.max(1, ...values);
  const w = 100 / Math.max(1, values.length);
  return (
    <svg className={`dk-spark dk-spark-${tone}`} role="img" aria-label={label} viewBox={`0 0 100 ${height}`} preserveAspectRatio="none" height={height} width="100%">
      {values.map((v, i) => {
        const h = v > 0 ? Math.max(2, (v / top) * height) : 1;
        return <rect key={i} x={i * w + w * 0.15} width={w * 0.7} y={height - h} height={h} rx={1} opacity={v > 0 ? 1 : 0.35} />;
      })}
    </svg>
  );
}
