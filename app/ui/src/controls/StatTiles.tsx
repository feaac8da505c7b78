import type { ReactNode } from "react";

export interface StatTile { key: string; label: string; value: ReactNode; foot?: ReactNode; chart?: ReactNode; bad?: boolean; href?: string }

export function StatTiles({ tiles, label }: { tiles: StatTile[]; label: string }) {
  return (
    <div className="dk-tiles" role="group" aria-label={label}>
      {tiles.map((t, i) => {
        const body = (
          <>
            <span className="dk-tile-label">{t.label}</span>
            <span className="dk-tile-value tnum">{t.value}</span>
            {t.foot && <span className="dk-tile-foot">{t.foot}</span>}
            {t.chart && <span className="dk-tile-chart">{t.chart}</span>}
          </>
        );
        const cls = `dk-tile${t.bad ? " bad" : ""}`;
        const style = { animationDelay: `${i * 0.06}s` };
        return t.href ? <a key={t.key} className={cls} style={style} href={`#${t.href}`}>{body}</a> : <div key={t.key} className={cls} style={style}>{body}</div>;
      })}
    </div>
  );
}
