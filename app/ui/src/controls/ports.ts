import type { PortProblem } from "../client/state";
import { isWindows } from "../platform";

export const shortState = (problem?: PortProblem): string => (problem ? "Port in use" : "Failed");

// Who holds a port and what happens next, for `service`, the thing waiting for the port.
export function portHolderText(problem: PortProblem, service: string, alternative?: string): string {
  const h = problem.holder;
  if (h?.own) return `In use by ${h.name} (PID ${h.pid}), which Quenlo runs for another service or site. Move ${service} to another port.`;
  if (h?.wyvel) return `In use by ${h.name} (PID ${h.pid}), left over from an earlier run of Quenlo. Quenlo is stopping it.`;
  const verb = isWindows ? "Close or stop" : "Quit";
  const next =
    problem.retryInSecs !== undefined
      ? `; Quenlo checks every 10 seconds and starts ${service} as soon as the port is free.`
      : `, then choose Try again${alternative ? `, ${alternative}` : ""}.`;
  const act = h ? `${verb} ${h.name}${next}` : `${verb} the program using port ${problem.port}${next}`;
  return h ? `In use by ${h.name} (PID ${h.pid}), which isn't part of Quenlo. ${act}` : act;
}
