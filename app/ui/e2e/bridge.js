// The test bridge: keeps to the app's bridge contract (invoke, listen with a target, the window
// label), records every invoke, answers `api` from fixtures and lets the test emit events. A route
// may answer late (`delays`, in ms) or refuse (`refusals`, its sentence). With `live`, a real daemon
// answers every `api` call; `commands` answers app commands and `commandRefusals` refuses them; a
// command in `delays` answers late too; a test may change `record.commands` as the app's answers change.
// Installed by addInitScript before the page's own scripts, with its settings as the argument.
(config) => {
  const listeners = new Map();
  const record = { calls: [], layout: config.layout ?? null, held: [], down: !!config.down, hold: false, answers: config.answers,
    delays: config.delays ?? {}, refusals: config.refusals ?? {}, commands: config.commands ?? {}, inFlight: 0, mostInFlight: 0 };
  const late = (key, settle) => {
    const ms = record.delays[key];
    if (!ms) return settle();
    record.inFlight++;
    record.mostInFlight = Math.max(record.mostInFlight, record.inFlight);
    return new Promise((r) => setTimeout(r, ms)).then(() => {
      record.inFlight--;
      return settle();
    });
  };
  const answer = (cmd, args) => {
    if (cmd === "api") {
      if (!["GET", "POST", "PUT", "DELETE"].includes(args.method)) return Promise.reject(`unsupported method ${args.method}`);
      if (record.down) return Promise.reject("Quenlo isn't running. Open the Quenlo app, or run `wyveld`.");
      if (config.live) return window.__wyvelLive(args.method, args.path, args.body ?? null);
      // An answer named with its query wins over the one for the bare path.
      const full = `${args.method} ${args.path}`;
      const key = full in record.answers ? full : `${args.method} ${args.path.split("?")[0]}`;
      if (key in record.delays || key in record.refusals) return late(key, () => (key in record.refusals ? Promise.reject(record.refusals[key]) : Promise.resolve(record.answers[key] ?? {})));
      if (key in record.answers) {
        const value = JSON.parse(JSON.stringify(record.answers[key]));
        if (record.hold && key === "GET /v1/state") return new Promise((resolve) => record.held.push(() => resolve(value)));
        return Promise.resolve(value);
      }
      return args.method === "GET" ? Promise.resolve([]) : Promise.resolve({});
    }
    const answerOf = () => {
      if (config.commandRefusals && cmd in config.commandRefusals) return Promise.reject(config.commandRefusals[cmd]);
      return Promise.resolve(cmd in record.commands ? JSON.parse(JSON.stringify(record.commands[cmd])) : null);
    };
    if (cmd in record.delays) return late(cmd, answerOf);
    if (cmd === "layout_get") return Promise.resolve(record.layout);
    if (cmd === "layout_set") {
      record.layout = args.layout;
      return Promise.resolve(null);
    }
    if (cmd === "update_status") return Promise.resolve(config.commands?.update_status ?? { current: "0.1.0" });
    return answerOf();
  };
  window.wyvelBridge = {
    label: config.label,
    invoke(cmd, args) {
      record.calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), at: Date.now() });
      return answer(cmd, args ?? {});
    },
    listen(event, handler, target) {
      const entry = { event, handler, target };
      listeners.set(entry, true);
      return () => listeners.delete(entry);
    },
  };
  // Test controls, standing in for the app's side of the bridge.
  window.__test = {
    record,
    emit(event, payload, target) {
      for (const e of listeners.keys()) if (e.event === event && (e.target === undefined || target === undefined || e.target === target)) e.handler(payload);
    },
    release() {
      const held = record.held.splice(0);
      held.forEach((r) => r());
      return held.length;
    },
  };
};
