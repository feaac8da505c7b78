// The script that pages of monitored sites load from their own origin. It reports the page's
// errors, console warnings, its own calls, its slowest files and its timings, and marks the
// page's calls so the monitor can tie them to the page view.

#include "core/proxy/monitoring/browser_monitor.hpp"

namespace wyvel::proxy {

std::string_view monitor_script_text() {
    static constexpr std::string_view text = R"js((function () {
  "use strict";
  var me = document.currentScript;
  var pageId = me ? Number(me.getAttribute("data-wyvel-page")) : 0;
  if (!pageId || !isFinite(pageId) || window.__wyvelMonitor) return;
  window.__wyvelMonitor = true;

  var origin = location.origin;
  var REPORT_PATH = "/.well-known/wyvel/monitor";
  var REPORT = origin + REPORT_PATH;
  var MAX_EVENTS = 300;
  var timeOrigin = performance.timeOrigin || Date.now() - performance.now();

  function hex16() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID().replace(/-/g, "").slice(0, 16);
    var out = "";
    while (out.length < 16) out += Math.floor(Math.random() * 0x100000000).toString(16);
    return out.slice(0, 16);
  }

  var view, events = [], vitals = {}, timer = null;
  function startView(offsetMs) {
    view = { id: hex16(), name: location.pathname, offsetMs: offsetMs, ended: false, endSent: false };
  }
  startView(0);

  function sinceView() { return Math.max(0, Math.round((performance.now() - view.offsetMs) * 1000)); }
  function push(event) {
    if (events.length >= MAX_EVENTS) return;
    event.offsetUs = sinceView();
    events.push(event);
  }
  function clip(text) { text = String(text); return text.length > 2000 ? text.slice(0, 2000) : text; }
  function sameOrigin(url) {
    try { return new URL(url, location.href).origin === origin; } catch (e) { return false; }
  }
  function pathOf(url) {
    try { return new URL(url, location.href).pathname; } catch (e) { return String(url); }
  }
  function isReport(url) { return String(url).indexOf(REPORT_PATH) !== -1; }
  function fileOf(url) {
    try { var u = new URL(url, location.href); return u.origin === origin ? u.pathname : u.href; } catch (e) { return url; }
  }
  function inApp(file) {
    return !(file.indexOf("node_modules") !== -1 || file.indexOf("/@vite/") !== -1 || file.indexOf("/@fs/") !== -1 ||
      /\/_next\/static\/chunks\/(framework|main|webpack)/.test(file) || file.indexOf("chrome-extension:") !== -1);
  }
  function frames(stack) {
    var out = [], lines = String(stack || "").split("\n");
    for (var i = 0; i < lines.length && out.length < 40; i++) {
      var line = lines[i], m = /at (?:(.*?) \()?(.+?):(\d+):(\d+)\)?$/.exec(line), fn, url;
      if (m) { fn = m[1] || ""; url = m[2]; }
      else if ((m = /^(.*)@(.+?):(\d+):(\d+)$/.exec(line))) { fn = m[1]; url = m[2]; }
      else continue;
      var file = fileOf(url);
      out.push({ file: file, line: Number(m[3]), column: Number(m[4]), "function": fn.trim(), inApp: inApp(file) });
    }
    return out;
  }
  function errorEvent(kind, error, fallbackName, message, file, line) {
    var trace = error && error.stack ? frames(error.stack) : [];
    var top = trace.filter(function (f) { return f.inApp; })[0] || trace[0];
    var event = { kind: kind, name: (error && error.name) || fallbackName,
      attrs: { message: clip(message), trace: trace, url: location.pathname } };
    if (top) { event.file = top.file; event.line = top.line; }
    else if (file) { event.file = fileOf(file); event.line = line; }
    push(event);
    schedule();
  }

  window.addEventListener("error", function (e) {
    if (!e.error && !e.message) return;
    errorEvent("exception", e.error, "Error", e.error && e.error.message || e.message, e.filename, e.lineno);
  });
  window.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    if (r instanceof Error) errorEvent("rejection", r, "Error", r.message);
    else errorEvent("rejection", null, "UnhandledRejection", String(r));
  });

  function argText(a) {
    if (a instanceof Error) return a.message;
    if (typeof a === "string") return a;
    try { return JSON.stringify(a); } catch (e) { return String(a); }
  }
  ["error", "warn"].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      try {
        push({ kind: "console", status: level, name: clip(Array.prototype.map.call(arguments, argText).join(" ")) });
        if (level === "error") schedule();
      } catch (e) {}
      return original.apply(console, arguments);
    };
  });

  function httpEvent(method, url, status, started) {
    push({ kind: "http", name: String(method || "GET").toUpperCase() + " " + pathOf(url), status: String(status),
      durationUs: Math.max(0, Math.round((performance.now() - started) * 1000)) });
  }
  if (window.fetch) {
    var realFetch = window.fetch;
    window.fetch = function (input, init) {
      var url = typeof input === "string" ? input : (input && input.url) || String(input);
      if (!sameOrigin(url) || isReport(url)) return realFetch.apply(this, arguments);
      var method = (init && init.method) || (input && input.method) || "GET";
      try {
        init = Object.assign({}, init);
        var headers = new Headers(init.headers || (typeof input !== "string" && input.headers) || undefined);
        headers.set("X-Wyvel-Page", String(pageId));
        init.headers = headers;
      } catch (e) {}
      var started = performance.now();
      return realFetch.call(this, input, init).then(function (response) {
        httpEvent(method, url, response.status, started);
        return response;
      }, function (error) {
        httpEvent(method, url, "failed", started);
        throw error;
      });
    };
  }
  var xhrOpen = XMLHttpRequest.prototype.open, xhrSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url) {
    this.__wyvel = sameOrigin(url) && !isReport(url) ? { method: method, url: String(url) } : null;
    return xhrOpen.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function () {
    var call = this.__wyvel, xhr = this;
    if (call) {
      try { xhr.setRequestHeader("X-Wyvel-Page", String(pageId)); } catch (e) {}
      var started = performance.now();
      xhr.addEventListener("loadend", function () { httpEvent(call.method, call.url, xhr.status || "failed", started); });
    }
    return xhrSend.apply(this, arguments);
  };

  function observe(type, f) {
    try { new PerformanceObserver(function (list) { list.getEntries().forEach(f); }).observe({ type: type, buffered: true }); } catch (e) {}
  }
  observe("paint", function (e) { if (e.name === "first-contentful-paint") vitals.fcpMs = Math.round(e.startTime); });
  observe("largest-contentful-paint", function (e) { vitals.lcpMs = Math.round(e.startTime); });
  observe("layout-shift", function (e) {
    if (!e.hadRecentInput) vitals.cls = Math.round(((vitals.cls || 0) + e.value) * 1000) / 1000;
  });
  observe("event", function (e) { vitals.inpMs = Math.max(vitals.inpMs || 0, Math.round(e.duration)); });

  function schedule() { if (timer === null) timer = setTimeout(send, 2000); }
  function send(ending) {
    if (timer !== null) { clearTimeout(timer); timer = null; }
    if (view.ended && !events.length) return;
    var body = { execution: { id: view.id, source: "browser", pageId: pageId,
      startedAtUs: (timeOrigin + view.offsetMs) * 1000, name: view.name }, events: events };
    events = [];
    if (Object.keys(vitals).length) body.vitals = vitals;
    if (ending && !view.endSent) {
      view.endSent = true;
      body.end = { durationUs: sinceView(), status: "loaded", route: view.name };
    }
    var json = JSON.stringify(body);
    try {
      if (navigator.sendBeacon && navigator.sendBeacon(REPORT, new Blob([json], { type: "application/json" }))) return;
    } catch (e) {}
    try {
      realPost(json);
    } catch (e) {}
  }
  var postFetch = window.fetch && realFetch;
  function realPost(json) {
    if (!postFetch) return;
    postFetch(REPORT, { method: "POST", keepalive: true, headers: { "Content-Type": "application/json" }, body: json })
      .catch(function () {});
  }
  function endView() {
    if (view.ended) return;
    send(true);
    view.ended = true;
  }

  window.addEventListener("load", function () {
    var nav = performance.getEntriesByType && performance.getEntriesByType("navigation")[0];
    if (nav) {
      vitals.ttfbMs = Math.round(nav.responseStart);
      vitals.loadMs = Math.round(nav.loadEventEnd || performance.now());
    }
    var resources = (performance.getEntriesByType ? performance.getEntriesByType("resource") : []).filter(function (r) {
      return r.initiatorType !== "fetch" && r.initiatorType !== "xmlhttprequest" && !isReport(r.name);
    }).sort(function (a, b) { return b.duration - a.duration; }).slice(0, 5);
    resources.forEach(function (r) {
      var attrs = { type: r.initiatorType };
      if (r.transferSize) attrs.bytes = r.transferSize;
      push({ kind: "resource", name: fileOf(r.name), durationUs: Math.round(r.duration * 1000), attrs: attrs });
    });
    schedule();
    setTimeout(endView, 30000);
  });
  document.addEventListener("visibilitychange", function () { if (document.visibilityState === "hidden") endView(); });
  window.addEventListener("pagehide", endView);

  function routeChanged() {
    if (location.pathname === view.name) return;
    endView();
    startView(performance.now());
    vitals = {};
  }
  ["pushState", "replaceState"].forEach(function (name) {
    var original = history[name];
    history[name] = function () {
      var out = original.apply(this, arguments);
      try { routeChanged(); } catch (e) {}
      return out;
    };
  });
  window.addEventListener("popstate", routeChanged);
})();
)js";
    return text;
}

} // namespace wyvel::proxy
