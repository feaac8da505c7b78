// The monitor's agent for Node sites, loaded into every Node process of a site through
// NODE_OPTIONS. It stays inert until the process's own server gets a request, imports only the
// standard library, and hooks a framework or driver only once the app loads it.
import http from 'node:http';
import https from 'node:https';
import Module from 'node:module';
import path from 'node:path';
import { AsyncLocalStorage, AsyncResource } from 'node:async_hooks';
import { randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { format } from 'node:util';

const MAX_TEXT = 262144;
const BATCH_EVENTS = 500;
const MAX_FRAMES = 60;
const CALLER_FRAMES = 24;
const MARK = 'x-wyvel-monitored';
const INSTALLED = Symbol.for('wyvel.monitor');
const AGENT_URL = import.meta.url;
const AGENT_FILE = fileURLToPath(import.meta.url);
const DEV_PATHS = ['/@vite/', '/@fs/', '/@id/', '/node_modules/', '/__vite', '/_next/static/', '/_next/webpack-hmr',
  '/.well-known/wyvel/'];
const FRAMEWORKS = new Set(['next', 'express', 'hono', 'fastify', 'koa', '@nestjs/core', 'nuxt', 'h3', '@remix-run/node',
  '@react-router/node', '@sveltejs/kit', 'astro']);

function settings() {
  const base = (process.env.WYVEL_MONITOR_URL || '').replace(/\/+$/, '');
  const token = process.env.WYVEL_MONITOR_TOKEN || '';
  if (!base || !token || globalThis[INSTALLED]) return null;
  let url;
  try { url = new URL(base + '/v2/batch'); } catch { return null; }
  if (url.protocol !== 'http:') return null;
  return { url, token, site: process.env.WYVEL_SITE || path.basename(process.cwd()),
    port: Number(process.env.PORT) || 0, root: process.cwd() };
}

const S = settings();
if (S) {
  try { install(S); } catch { /* the app runs as it would without the monitor */ }
}

function install(S) {
  globalThis[INSTALLED] = true;
  const plainRequest = http.request;
  const store = new AsyncLocalStorage();
  const open = new Set();
  const reportedErrors = new WeakSet();
  const frameworks = [];
  let driverDepth = 0;
  let writing = false;
  const collectorHost = S.url.hostname.replace(/^\[|\]$/g, '');
  const collectorPort = Number(S.url.port) || 80;

  const cut = (text) => (text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) : text);
  const nowMs = () => performance.now();
  const current = () => { const e = store.getStore(); return e && !e.ended ? e : null; };
  const guard = (fn) => { try { return fn(); } catch { return undefined; } };

  // ---- places in the app ----
  function framePath(file) {
    if (!file) return '';
    if (file.startsWith('file://')) { try { file = fileURLToPath(file); } catch { return ''; } }
    file = file.replace(/^webpack-internal:\/\/\/(\([^)]*\)\/)?(\.\/)?/, '').replace(/^(turbopack:\/\/\/)?\[project\]\//, '');
    if (file.startsWith('node:') || file.startsWith('internal/') || file === AGENT_FILE) return '';
    if (path.isAbsolute(file)) {
      const rel = path.relative(S.root, file);
      if (!rel.startsWith('..') && !path.isAbsolute(rel)) return rel.split(path.sep).join('/');
    }
    return file;
  }
  const inApp = (file) => !!file && !path.isAbsolute(file) && !file.includes('node_modules/') && !file.startsWith('.next/') &&
    !file.includes('<anonymous>') && !file.includes('://');

  // A built file maps back to its source: through the map the runtime loaded with it
  // (--enable-source-maps), else the .map file beside it. Files without one are remembered too.
  const sourceMaps = new Map();
  function sourceMapOf(file) {
    if (sourceMaps.has(file)) return sourceMaps.get(file);
    let map = null;
    if (file.includes(`${path.sep}.next${path.sep}`) || existsSync(file + '.map')) {
      map = guard(() => Module.findSourceMap && Module.findSourceMap(file)) ||
        guard(() => new Module.SourceMap(JSON.parse(readFileSync(file + '.map', 'utf8')))) || null;
    }
    if (sourceMaps.size >= 500) sourceMaps.delete(sourceMaps.keys().next().value);
    sourceMaps.set(file, map);
    return map;
  }
  function sourcePlace(location, line, column) {
    let file = location;
    if (file.startsWith('file://')) file = guard(() => fileURLToPath(file)) || '';
    if (!path.isAbsolute(file)) return null;
    const map = sourceMapOf(file);
    const entry = map && guard(() => map.findEntry(line - 1, column - 1));
    if (!entry || typeof entry.originalSource !== 'string' || typeof entry.originalLine !== 'number') return null;
    let source = entry.originalSource;
    if (source.startsWith('file://')) source = guard(() => fileURLToPath(source)) || source;
    else if (!source.includes('://') && !path.isAbsolute(source))
      source = path.resolve(path.dirname(file), (map.payload && map.payload.sourceRoot) || '', source);
    return { file: source, line: entry.originalLine + 1 };
  }

  function parseStack(stack) {
    const frames = [];
    for (const line of String(stack || '').split('\n')) {
      const m = /^\s*at (?:async )?(?:(.*?) \()?(.+?):(\d+):(\d+)\)?$/.exec(line);
      if (!m) continue;
      if (m[2] === AGENT_FILE || m[2] === AGENT_URL) continue;
      const source = guard(() => sourcePlace(m[2], Number(m[3]), Number(m[4])));
      const file = framePath(source ? source.file : m[2]);
      frames.push({ file, line: source ? source.line : Number(m[3]), function: m[1] || '{anonymous}', inApp: inApp(file) });
      if (frames.length >= MAX_FRAMES) break;
    }
    return frames;
  }
  function caller() {
    const holder = {};
    const limit = Error.stackTraceLimit;
    Error.stackTraceLimit = CALLER_FRAMES;
    Error.captureStackTrace(holder, caller);
    Error.stackTraceLimit = limit;
    const frame = parseStack(holder.stack).find((f) => f.inApp);
    return frame ? { file: frame.file, line: frame.line } : {};
  }

  // ---- values ----
  function jsonValue(v) {
    if (v === null || v === undefined) return null;
    if (typeof v === 'string') return cut(v);
    if (typeof v === 'number') return Number.isFinite(v) ? v : String(v);
    if (typeof v === 'boolean') return v;
    if (typeof v === 'bigint') return v <= BigInt(Number.MAX_SAFE_INTEGER) && v >= BigInt(Number.MIN_SAFE_INTEGER) ? Number(v) : String(v);
    if (Buffer.isBuffer(v) || v instanceof Uint8Array) return { base64: Buffer.from(v).toString('base64') };
    if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v.toISOString();
    try { return cut(JSON.stringify(v) ?? String(v)); } catch { return cut(String(v)); }
  }
  function valueList(values) {
    if (values === undefined || values === null) return [];
    if (!Array.isArray(values)) return null;
    return values.flat(Infinity).map(jsonValue);
  }
  function readable(sql, values) {
    if (!values || !values.length) return sql;
    const show = (v) => (v === null ? 'NULL' : typeof v === 'object' ? "'<binary>'" :
      typeof v === 'string' ? "'" + v.replace(/'/g, "''") + "'" : String(v));
    let next = 0;
    return sql.replace(/\$(\d+)|\?/g, (mark, n) => {
      const i = n ? Number(n) - 1 : next++;
      return i < values.length ? show(values[i]) : mark;
    });
  }
  function errorLike(e) {
    return e instanceof Error || (e && typeof e === 'object' && typeof e.stack === 'string' && typeof e.message === 'string');
  }
  function errorName(e) {
    if (e.name && e.name !== 'Error') return String(e.name);
    const ctor = e.constructor && e.constructor.name;
    return ctor && ctor !== 'Object' ? ctor : 'Error';
  }

  // ---- executions, events, batches ----
  function record(exec, kind, d = {}) {
    if (!exec || exec.ended) return;
    const start = d.start ?? nowMs();
    const event = { kind, offsetUs: Math.max(0, Math.round((start - exec.t0) * 1000)) };
    if (d.duration !== undefined) event.durationUs = Math.max(0, Math.round(d.duration * 1000));
    if (d.name !== undefined) event.name = cut(String(d.name));
    if (d.status !== undefined) event.status = String(d.status);
    const place = d.place || caller();
    if (place.file) { event.file = place.file; event.line = place.line; }
    if (d.attrs && Object.keys(d.attrs).length) event.attrs = d.attrs;
    exec.events.push(event);
    if (exec.events.length >= BATCH_EVENTS) flush(exec, null);
  }
  function reportError(exec, error) {
    if (!exec || !errorLike(error) || reportedErrors.has(error)) return;
    reportedErrors.add(error);
    const frames = parseStack(error.stack);
    const first = frames.find((f) => f.inApp) || frames[0];
    exec.stacks.add(String(error.stack));
    record(exec, 'exception', { name: errorName(error), place: first ? { file: first.file, line: first.line } : {},
      attrs: { message: cut(String(error.message ?? '')), trace: frames, root: S.root } });
  }
  function batchOf(exec, end) {
    const execution = { id: exec.id, source: 'request', requestId: exec.requestId, startedAtUs: exec.startedAtUs, name: exec.name };
    if (exec.framework) execution.framework = exec.framework;
    const batch = { v: 2, token: S.token, site: S.site, execution, events: exec.events.splice(0) };
    if (end) {
      batch.end = end;
      if (Object.keys(exec.fields).length) batch.fields = exec.fields;
    }
    try { return JSON.stringify(batch, (k, v) => (typeof v === 'bigint' ? jsonValue(v) : v)); } catch { return null; }
  }
  // One execution's batches go one after another: sent at once, the small last one would reach the
  // daemon before the others and close the request's trace without them.
  const OUTBOX_BYTES = 16 * 1024 * 1024;
  function flush(exec, end) {
    const text = batchOf(exec, end);
    if (!text) return;
    if (!exec.outbox) exec.outbox = { waiting: [], bytes: 0, busy: false };
    const box = exec.outbox;
    if (box.bytes + text.length > OUTBOX_BYTES) return;
    box.waiting.push(text);
    box.bytes += text.length;
    if (!box.busy) sendNext(box);
  }
  function sendNext(box) {
    const text = box.waiting.shift();
    if (text === undefined) { box.busy = false; return; }
    box.busy = true;
    box.bytes -= text.length;
    post(text, () => sendNext(box));
  }
  function post(text, then) {
    let done = false;
    const next = () => { if (!done) { done = true; guard(then); } };
    if (guard(() => {
      const body = Buffer.from(text);
      const req = plainRequest({ host: S.url.hostname.replace(/^\[|\]$/g, ''), port: collectorPort, path: S.url.pathname,
        method: 'POST', agent: false,
        headers: { 'content-type': 'application/json', 'content-length': body.length, 'x-wyvel-token': S.token } });
      const connect = setTimeout(() => req.destroy(), 300);
      req.on('socket', (socket) => {
        socket.unref();
        socket.once('connect', () => { clearTimeout(connect); req.setTimeout(500, () => req.destroy()); });
      });
      req.on('response', (res) => { res.resume(); });
      req.on('error', () => clearTimeout(connect));
      req.on('close', () => { clearTimeout(connect); next(); });
      req.end(body);
      return true;
    }) !== true) next();
  }
  function routeOf(req) {
    if (req.route && typeof req.route.path === 'string') {
      let route = String(req.baseUrl || '') + req.route.path;
      if (route.length > 1 && route.endsWith('/')) route = route.slice(0, -1);
      return route.startsWith('/') ? route : '/' + route;
    }
    const matched = req.headers && req.headers['x-matched-path'];
    return typeof matched === 'string' && matched.startsWith('/') ? matched : undefined;
  }
  function frameworkOf(req) {
    if (req.app && typeof req.app.handle === 'function' && typeof req.app.set === 'function') return 'express';
    if (frameworks.includes('next')) return 'next';
    return frameworks[0];
  }
  function endRecord(exec, status) {
    const end = { durationUs: Math.max(0, Math.round((nowMs() - exec.t0) * 1000)), status,
      memoryKb: Math.round(process.memoryUsage.rss() / 1024) };
    if (exec.route) end.route = exec.route;
    return end;
  }
  function finish(exec) {
    if (exec.ended) return;
    exec.ended = true;
    open.delete(exec);
    const req = exec.req, res = exec.res;
    exec.req = exec.res = null;
    if (!exec.route) exec.route = guard(() => routeOf(req));
    exec.framework = exec.framework || guard(() => frameworkOf(req));
    if (exec.forwarded) return;
    flush(exec, endRecord(exec, String(res.statusCode || 200)));
  }

  // ---- requests ----
  function begin(server, req, res) {
    const address = guard(() => server.address());
    const main = !!address && typeof address === 'object' && address.port === S.port && S.port !== 0;
    const header = req.headers['x-wyvel-request'];
    if (!main && header === undefined) return null;
    const url = String(req.url || '/');
    const pathOnly = url.split(/[?#]/)[0];
    if (DEV_PATHS.some((p) => pathOnly.startsWith(p))) return null;
    const t0 = nowMs();
    const exec = { id: randomBytes(8).toString('hex'), requestId: /^\d{1,18}$/.test(header || '') ? Number(header) : null,
      t0, startedAtUs: (performance.timeOrigin + t0) * 1000, name: cut(`${req.method} ${pathOnly}`), framework: undefined,
      route: undefined, events: [], fields: {}, main, forwarded: false, ended: false, req, res, stacks: new Set() };
    open.add(exec);
    if (!main && !res.headersSent) guard(() => res.setHeader(MARK, '1'));
    const writeHead = res.writeHead;
    res.writeHead = function (...args) {
      guard(() => {
        if (!exec.route) exec.route = routeOf(req);
        if (main) {
          res.removeHeader(MARK);
          for (const a of args) if (a && typeof a === 'object' && !Array.isArray(a))
            for (const k of Object.keys(a)) if (k.toLowerCase() === MARK) delete a[k];
        }
      });
      return writeHead.apply(this, args);
    };
    res.once('finish', () => finish(exec));
    res.once('close', () => finish(exec));
    return exec;
  }
  const seen = new WeakSet();
  for (const Server of [http.Server, https.Server]) {
    const emit = Server.prototype.emit;
    Server.prototype.emit = function (event, req, res) {
      if (event !== 'request' || seen.has(req)) return emit.apply(this, arguments);
      seen.add(req);
      const exec = guard(() => begin(this, req, res));
      return exec ? store.run(exec, () => emit.apply(this, arguments)) : emit.apply(this, arguments);
    };
  }
  globalThis.wyvel = Object.assign(globalThis.wyvel || {}, {
    tag(fields) {
      const exec = current();
      if (!exec || !fields || typeof fields !== 'object') return;
      for (const [k, v] of Object.entries(fields)) {
        if (v === null || typeof v === 'number' || typeof v === 'boolean') exec.fields[k] = v;
        else if (typeof v === 'string') exec.fields[k] = cut(v);
        else if (typeof v === 'bigint') exec.fields[k] = jsonValue(v);
      }
    },
  });

  // ---- console ----
  for (const [method, level] of [['error', 'error'], ['warn', 'warning']]) {
    const original = console[method];
    console[method] = function (...args) {
      const exec = current();
      if (exec && !writing) guard(() => {
        const errors = args.filter(errorLike);
        if (errors.length) { for (const e of errors) reportError(exec, e); return; }
        const text = format(...args).replace(/\x1b\[[0-9;]*m/g, '');
        if (text && !exec.stacks.has(text)) record(exec, 'log', { name: text, status: level });
      });
      return original.apply(this, args);
    };
  }

  // ---- outgoing HTTP ----
  function isCollector(host, port) {
    const h = String(host || '').replace(/^\[|\]$/g, '');
    return Number(port) === collectorPort && (h === collectorHost || h === '127.0.0.1' || h === 'localhost' || h === '::1');
  }
  function watchRequest(mod, protocol, original) {
    return function (...args) {
      const req = original.apply(this, args);
      const exec = current();
      if (!exec) return req;
      guard(() => {
        const host = req.getHeader('host') || req.host;
        const port = req.socket?.remotePort ?? (args[0] && (args[0].port || (args[0] instanceof URL ? args[0].port : undefined)));
        if (isCollector(req.host, port || (protocol === 'https:' ? 443 : 80))) return;
        const start = nowMs();
        const name = `${req.method} ${protocol}//${host}${String(req.path).split('?')[0]}`;
        const place = caller();
        let done = false;
        const emit = req.emit;
        req.emit = function (event, arg) {
          if (!done && (event === 'response' || event === 'error' || event === 'close')) {
            done = true;
            const status = event === 'response' ? String(arg.statusCode) : 'failed';
            record(exec, 'http', { start, duration: nowMs() - start, name, status, place });
          }
          return emit.apply(this, arguments);
        };
      });
      return req;
    };
  }
  for (const [mod, protocol] of [[http, 'http:'], [https, 'https:']]) {
    const request = watchRequest(mod, protocol, mod.request);
    mod.request = request;
    mod.get = function (...args) { const req = request.apply(this, args); req.end(); return req; };
  }
  if (typeof globalThis.fetch === 'function') {
    const fetch = globalThis.fetch;
    globalThis.fetch = function (input, init) {
      const exec = current();
      if (!exec) return fetch.apply(this, arguments);
      let url;
      try { url = new URL(typeof input === 'string' || input instanceof URL ? input : input.url); } catch { return fetch.apply(this, arguments); }
      if (isCollector(url.hostname, url.port || (url.protocol === 'https:' ? 443 : 80))) return fetch.apply(this, arguments);
      const method = String(init?.method || input?.method || 'GET').toUpperCase();
      const start = nowMs();
      const place = caller();
      return fetch.apply(this, arguments).then((res) => {
        record(exec, 'http', { start, duration: nowMs() - start, name: `${method} ${url.origin}${url.pathname}`, status: String(res.status), place });
        return res;
      }, (error) => {
        record(exec, 'http', { start, duration: nowMs() - start, name: `${method} ${url.origin}${url.pathname}`, status: 'failed', place });
        throw error;
      });
    };
  }

  // ---- queries ----
  function timeQuery(connection, sql, values, run) {
    const exec = current();
    if (!exec || typeof sql !== 'string' || driverDepth > 0) return run(() => {});
    const start = nowMs();
    const place = caller();
    const list = valueList(values);
    let reported = false;
    const end = (error) => {
      if (reported) return;
      reported = true;
      const attrs = { query: connection };
      if (list) attrs.bindings = list;
      if (list && list.length) attrs.text = cut(readable(sql, list));
      if (error) attrs.error = cut(String(error.message ?? error));
      record(exec, 'query', { start, duration: nowMs() - start, name: sql, place, attrs });
    };
    driverDepth++;
    try { return run(end); } catch (e) { end(e); throw e; } finally { driverDepth--; }
  }
  // The end of a call that took no callback: its promise, or the events its stream emits. A
  // driver's command may have a then() that throws, and a listener of our own would change what an
  // error no one listens to does, so a stream's emission is watched instead.
  function settle(result, end) {
    if (!result || (typeof result !== 'object' && typeof result !== 'function')) return result;
    if (typeof result.emit === 'function') {
      const emit = result.emit;
      result.emit = function (name, value) {
        if (name === 'end') end();
        else if (name === 'error') end(value);
        return emit.apply(this, arguments);
      };
    } else if (typeof result.then === 'function') {
      guard(() => result.then(() => end(), (e) => end(e)));
    }
    return result;
  }
  function hookPg(pg) {
    const Client = pg && pg.Client;
    if (!Client || !Client.prototype.query || Client.prototype.query.__wyvel) return;
    const query = Client.prototype.query;
    Client.prototype.query = function (config, values, callback) {
      const sql = typeof config === 'string' ? config : config && config.text;
      const vals = Array.isArray(values) ? values : config && config.values;
      const p = this.connectionParameters || this;
      const connection = { driver: 'pgsql', database: p.database };
      if (String(p.host || '').startsWith('/')) connection.socket = p.host; else { connection.host = p.host; connection.port = Number(p.port); }
      return timeQuery(connection, sql, vals, (end) => {
        const args = [...arguments];
        const last = args.length - 1;
        if (typeof args[last] === 'function') {
          const cb = args[last];
          args[last] = function (error) { end(error); return cb.apply(this, arguments); };
          return query.apply(this, args);
        }
        if (config && typeof config.callback === 'function') {
          const cb = config.callback;
          config.callback = function (error) { end(error); return cb.apply(this, arguments); };
          return query.apply(this, args);
        }
        return settle(query.apply(this, args), end);
      });
    };
    Client.prototype.query.__wyvel = true;
  }
  function hookMysql2(Connection) {
    // Pool connections derive from the class that defines query, not from the one mysql2 exports.
    let proto = Connection && Connection.prototype;
    while (proto && !Object.prototype.hasOwnProperty.call(proto, 'query')) proto = Object.getPrototypeOf(proto);
    if (!proto || proto === Object.prototype || proto.query?.__wyvel) return;
    for (const method of ['query', 'execute']) {
      const original = proto[method];
      if (typeof original !== 'function') continue;
      proto[method] = function (sql, values, callback) {
        const text = typeof sql === 'string' ? sql : sql && sql.sql;
        const vals = Array.isArray(values) ? values : sql && sql.values;
        const c = this.config || {};
        const connection = { driver: 'mysql', database: c.database };
        if (c.socketPath) connection.socket = c.socketPath; else { connection.host = c.host; connection.port = Number(c.port); }
        return timeQuery(connection, text, vals, (end) => {
          const args = [...arguments];
          const last = args.length - 1;
          if (typeof args[last] === 'function') {
            const cb = args[last];
            args[last] = function (error) { end(error); return cb.apply(this, arguments); };
            return original.apply(this, args);
          }
          // A pool hands its connection the command it made, with the pool's callback inside.
          if (sql && typeof sql === 'object' && typeof sql.onResult === 'function') {
            const cb = sql.onResult;
            sql.onResult = function (error) { end(error || undefined); return cb.apply(this, arguments); };
            return original.apply(this, args);
          }
          return settle(original.apply(this, args), end);
        });
      };
      proto[method].__wyvel = true;
    }
  }
  // Rows read one by one take the query's time until the last one, an early stop or an error;
  // the iterator itself, with its prototype, is what the app gets.
  function timedRows(rows, end) {
    const { next, return: stop, throw: fail } = rows;
    if (typeof next !== 'function') { end(); return rows; }
    rows.next = function () {
      try {
        const step = next.apply(this, arguments);
        if (step && step.done) end();
        return step;
      } catch (e) { end(e); throw e; }
    };
    rows.return = function (value) { end(); return typeof stop === 'function' ? stop.apply(this, arguments) : { done: true, value }; };
    if (typeof fail === 'function') rows.throw = function (e) { end(e); return fail.apply(this, arguments); };
    return rows;
  }
  function hookBetterSqlite(Database) {
    if (typeof Database !== 'function' || Database.prototype.prepare?.__wyvel) return;
    const connectionOf = (db) => ({ driver: 'sqlite', database: db.memory ? db.name : path.resolve(S.root, String(db.name)) });
    const prepare = Database.prototype.prepare;
    Database.prototype.prepare = function (sql) {
      const statement = prepare.apply(this, arguments);
      const db = this;
      for (const method of ['run', 'get', 'all']) {
        const original = statement[method];
        if (typeof original !== 'function') continue;
        statement[method] = function (...values) {
          return timeQuery(connectionOf(db), sql, values, (end) => { const r = original.apply(this, values); end(); return r; });
        };
      }
      const iterate = statement.iterate;
      if (typeof iterate === 'function') {
        statement.iterate = function (...values) {
          return timeQuery(connectionOf(db), sql, values, (end) => timedRows(iterate.apply(this, values), end));
        };
      }
      return statement;
    };
    Database.prototype.prepare.__wyvel = true;
    const exec = Database.prototype.exec;
    Database.prototype.exec = function (sql) {
      return timeQuery(connectionOf(this), sql, [], (end) => { const r = exec.apply(this, arguments); end(); return r; });
    };
  }

  // sqlite3 answers through callbacks: a call is timed to its callback, the completion one for
  // each (its second), and a call without one is left alone.
  function hookSqlite3(sqlite3) {
    const Database = sqlite3 && sqlite3.Database;
    const Statement = sqlite3 && sqlite3.Statement;
    // The native binding loads first, before the library adds prepare and the rest.
    if (typeof Database !== 'function' || typeof Statement !== 'function' || typeof Database.prototype.prepare !== 'function' ||
        Database.prototype.exec?.__wyvel) return;
    const owner = new WeakMap();
    const connectionOf = (db) => {
      const name = db ? String(db.filename ?? '') : '';
      return { driver: 'sqlite', database: name === '' || name === ':memory:' ? name : path.resolve(S.root, name) };
    };
    const timed = (db, sql, args, each, call) => {
      // Its callbacks come back from the native side without the request they were made in.
      if (current()) args = args.map((a) => (typeof a === 'function' ? AsyncResource.bind(a) : a));
      const last = args.length - 1;
      const done = last >= 0 && typeof args[last] === 'function' && (!each || typeof args[last - 1] === 'function') ? last : -1;
      if (done < 0) return call(args);
      const given = args.slice(0, args.findIndex((a) => typeof a === 'function'));
      const values = given.length === 1 && typeof given[0] === 'object' && given[0] !== null ? given[0] : given;
      return timeQuery(connectionOf(db), sql, values, (end) => {
        const cb = args[done];
        const wrapped = [...args];
        wrapped[done] = function (error) { end(error || undefined); return cb.apply(this, arguments); };
        return call(wrapped);
      });
    };
    const prepare = Database.prototype.prepare;
    Database.prototype.prepare = function () {
      const statement = prepare.apply(this, arguments);
      if (statement && typeof statement === 'object') owner.set(statement, this);
      return statement;
    };
    for (const method of ['run', 'get', 'all', 'each']) {
      const onDb = Database.prototype[method];
      if (typeof onDb === 'function') {
        Database.prototype[method] = function (sql, ...rest) {
          return timed(this, sql, rest, method === 'each', (args) => onDb.call(this, sql, ...args));
        };
      }
      const onStatement = Statement.prototype[method];
      if (typeof onStatement === 'function') {
        Statement.prototype[method] = function (...args) {
          return timed(owner.get(this), this.sql, args, method === 'each', (given) => onStatement.apply(this, given));
        };
      }
    }
    const exec = Database.prototype.exec;
    Database.prototype.exec = function (sql, ...rest) {
      return timed(this, sql, rest, false, (args) => exec.call(this, sql, ...args));
    };
    Database.prototype.exec.__wyvel = true;
  }

  // ---- logs ----
  function hookWinston(winston) {
    // Every createLogger makes a class of its own; the one they all derive from is winston's Logger.
    const Logger = winston && (typeof winston.Logger === 'function' ? winston.Logger.prototype
      : winston.createLogger && guard(() => Object.getPrototypeOf(Object.getPrototypeOf(winston.createLogger()))));
    if (!Logger || typeof Logger.write !== 'function' || Logger.write.__wyvel) return;
    const levels = { error: 'error', warn: 'warning', info: 'info', http: 'info', verbose: 'debug', debug: 'debug', silly: 'debug' };
    const write = Logger.write;
    Logger.write = function (entry) {
      const exec = current();
      if (exec && entry && typeof entry === 'object') guard(() => {
        if (typeof this.isLevelEnabled === 'function' && !this.isLevelEnabled(entry.level)) return;
        const error = [entry, entry.error, entry.err].find(errorLike);
        if (error) reportError(exec, error);
        const context = {};
        for (const [k, v] of Object.entries(entry)) {
          if (k === 'level' || k === 'message' || k === 'stack' || errorLike(v) || typeof v === 'function') continue;
          context[k] = v === undefined ? null : jsonValue(v);
        }
        record(exec, 'log', { name: String(entry.message ?? ''), status: levels[entry.level] || String(entry.level || 'info'),
          attrs: { context } });
      });
      return write.apply(this, arguments);
    };
    Logger.write.__wyvel = true;
  }

  // Every pino logger writes through one method of a prototype all of them share.
  function hookPino(pino) {
    let proto = typeof pino === 'function' && guard(() => pino({ enabled: false }));
    let writeSym;
    while (proto && !(writeSym = Object.getOwnPropertySymbols(proto).find((s) => s.description === 'pino.write'))) {
      proto = Object.getPrototypeOf(proto);
    }
    if (!writeSym || typeof proto[writeSym] !== 'function' || proto[writeSym].__wyvel) return;
    const levels = { trace: 'debug', debug: 'debug', info: 'info', warn: 'warning', error: 'error', fatal: 'critical' };
    const write = proto[writeSym];
    proto[writeSym] = function (obj, msg, num) {
      const exec = current();
      if (exec) guard(() => {
        const entry = obj && typeof obj === 'object' ? obj : {};
        const error = [entry, entry.err, entry.error].find(errorLike);
        if (error) reportError(exec, error);
        const context = {};
        const chindings = Object.getOwnPropertySymbols(this).find((s) => s.description === 'pino.chindings');
        const bound = chindings && typeof this[chindings] === 'string' && this[chindings].length > 1
          ? guard(() => JSON.parse('{' + this[chindings].slice(1) + '}')) : null;
        for (const [k, v] of Object.entries(bound || {})) if (k !== 'pid' && k !== 'hostname') context[k] = v;
        if (entry !== error) {
          for (const [k, v] of Object.entries(entry)) {
            if (errorLike(v) || typeof v === 'function' || typeof v === 'symbol') continue;
            context[k] = v === undefined ? null : jsonValue(v);
          }
        }
        const label = this.levels && this.levels.labels ? this.levels.labels[num] : undefined;
        const message = typeof msg === 'string' && msg !== '' ? msg : error ? String(error.message ?? '') : String(msg ?? '');
        record(exec, 'log', { name: message, status: levels[label] || String(label || 'info'), attrs: { context } });
      });
      return write.apply(this, arguments);
    };
    proto[writeSym].__wyvel = true;
  }

  // ---- express errors ----
  function hookLayer(Layer) {
    if (typeof Layer !== 'function' || !Layer.prototype || Layer.prototype.handle_request?.__wyvel) return;
    const handle = Layer.prototype.handle_request;
    if (typeof handle !== 'function') return;
    Layer.prototype.handle_request = function (req, res, next) {
      const wrapped = function (error) {
        if (error && error !== 'route' && error !== 'router') guard(() => reportError(current(), error));
        return next.apply(this, arguments);
      };
      try { return handle.call(this, req, res, wrapped); } catch (e) { guard(() => reportError(current(), e)); throw e; }
    };
    Layer.prototype.handle_request.__wyvel = true;
  }

  // ---- package loading ----
  function packageOf(request, parent) {
    if (request.startsWith('node:')) return null;
    let p = request;
    if (request.startsWith('.')) p = (parent && parent.filename) || '';
    else if (request.startsWith('file:')) { try { p = fileURLToPath(request); } catch { return null; } }
    if (path.isAbsolute(p) || request.startsWith('.')) {
      const at = p.lastIndexOf('node_modules' + path.sep);
      if (at < 0) return null;
      const parts = p.slice(at + 13).split(path.sep);
      return parts[0].startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
    }
    const parts = request.split('/');
    const name = parts[0].startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
    return name.replace(/-[0-9a-f]{16}$/, '');
  }
  const load = Module._load;
  Module._load = function (request, parent) {
    const exports = load.apply(this, arguments);
    guard(() => {
      const name = packageOf(String(request), parent);
      if (!name) return;
      if (FRAMEWORKS.has(name) && !frameworks.includes(name)) frameworks.push(name);
      if (name === 'pg') hookPg(exports);
      else if (name === 'mysql2' && /lib[\\/](base[\\/])?connection(\.js)?$/.test(String(request))) hookMysql2(exports);
      else if (name === 'mysql2' && exports && exports.Connection) hookMysql2(exports.Connection);
      else if (name === 'better-sqlite3') hookBetterSqlite(exports);
      else if (name === 'sqlite3') hookSqlite3(exports);
      else if (name === 'winston') hookWinston(exports);
      else if (name === 'pino') hookPino(exports);
      else if ((name === 'express' || name === 'router') && /layer(\.js)?$/.test(String(request))) hookLayer(exports);
    });
    return exports;
  };

  // ---- crashes ----
  process.on('uncaughtExceptionMonitor', (error) => {
    guard(() => {
      const exec = current() || (open.size === 1 ? [...open][0] : null);
      reportError(exec, error);
      if (process.listenerCount('uncaughtException') > 0) return;
      const lines = [];
      for (const e of open) {
        e.ended = true;
        const text = batchOf(e, endRecord(e, '500'));
        if (text) lines.push(text);
      }
      open.clear();
      if (!lines.length) return;
      const env = { ...process.env };
      delete env.NODE_OPTIONS;
      const sender = `const http=require('http');const lines=require('fs').readFileSync(0,'utf8').split('\\n').filter(Boolean);` +
        `let left=lines.length;const done=()=>{if(--left<=0)process.exit(0)};for(const l of lines){const r=http.request(` +
        `${JSON.stringify(S.url.href)},{method:'POST',headers:{'content-type':'application/json','x-wyvel-token':process.env.WYVEL_MONITOR_TOKEN||''},timeout:500},x=>{x.resume();x.on('end',done)});` +
        `r.on('error',done);r.on('timeout',()=>{r.destroy();});r.end(l)}`;
      spawnSync(process.execPath, ['-e', sender], { input: lines.join('\n') + '\n', env, timeout: 2000, windowsHide: true, stdio: ['pipe', 'ignore', 'ignore'] });
    });
  });
  const emit = process.emit;
  process.emit = function (event, reason) {
    if (event === 'unhandledRejection') guard(() => reportError(current() || (open.size === 1 ? [...open][0] : null), reason));
    return emit.apply(this, arguments);
  };
}

