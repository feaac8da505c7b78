import { useEffect, useRef, type ReactNode } from "react";
import { useInPanel } from "../placeHooks";
import { useBootRising } from "./boot/BootSequence";

let instances = 0;

// The frame every screen draws in: its title row and its body. The instance mark tells a screen
// drawn anew from one that only took a new query.
export function ScreenFrame({ title, detail, actions, children, name }: { title: string; detail?: ReactNode; actions?: ReactNode; children?: ReactNode; name: string }) {
  const instance = useRef(0);
  if (instance.current === 0) instance.current = ++instances;
  const inPanel = useInPanel();
  const rising = useBootRising();
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    // The control that opened this screen went with the screen before it: without this the
    // keyboard is left on the page itself. The window's first screen keeps the usual start.
    const lost = !document.activeElement || document.activeElement === document.body;
    if (lost && instance.current > 1) heading.current?.focus({ preventScroll: true });
  }, []);
  return (
    <div className={rising ? "dk-screen dk-rising" : "dk-screen"} data-screen={name} data-instance={instance.current}>
      {!inPanel && (
        <header className="dk-screen-head">
          <h1 className="dk-title" tabIndex={-1} ref={heading}>{title}</h1>
          {detail && <div className="dk-screen-detail">{detail}</div>}
          {actions && <div className="dk-screen-actions">{actions}</div>}
        </header>
      )}
      <div className="dk-screen-body">{children}</div>
    </div>
  );
}

// At its route a screen has its own frame; inside a site's screen, whose frame holds the title, only
// its tools and body, so the page shows one title.
export function ScreenOrPage({ inSite, name, title, detail, actions, children }: { inSite?: string; name: string; title: string; detail?: ReactNode; actions?: ReactNode; children?: ReactNode }) {
  if (!inSite) return <ScreenFrame name={name} title={title} detail={detail} actions={actions}>{children}</ScreenFrame>;
  return (
    <div className="dk-page" data-page={name}>
      {(detail || actions) && <div className="dk-page-tools">{detail}{actions && <div className="dk-screen-actions">{actions}</div>}</div>}
      {children}
    </div>
  );
}
