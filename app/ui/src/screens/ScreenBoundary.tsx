// One screen's fault stays in that screen: the rail, the other panels and the window keep working,
// and the screen says what broke with a way out.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../controls/Button";
import { useGo, useInPanel } from "../placeHooks";

export class ScreenBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    // Kept for whoever reads the console: the browser's own message lacks the component path.
    console.error("A screen failed to draw", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return <ScreenFault error={error} retry={() => this.setState({ error: null })} />;
  }
}

function ScreenFault({ error, retry }: { error: Error; retry: () => void }) {
  const go = useGo();
  const inPanel = useInPanel();
  // The main window goes back to where the user came from; a panel has no history of its own.
  const back = () => (!inPanel && window.history.length > 1 ? window.history.back() : go("/"));
  return (
    <div className="dk-screen" data-screen="fault">
      <div className="dk-empty" role="alert">
        <h1 className="dk-title-sm">This screen couldn't be shown</h1>
        <p>Something in it failed: {(error.message || error.name).replace(/\.$/, "")}. Go back and carry on, or try again.</p>
        <p className="dk-row-gap">
          <Button variant="primary" onClick={back}>Go back</Button>
          <Button onClick={retry}>Try again</Button>
        </p>
      </div>
    </div>
  );
}
