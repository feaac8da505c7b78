"""Executions and their events, and the thread that sends them."""
import atexit
import base64
import contextvars
import datetime
import json
import math
import os
import socket
import sys
import sysconfig
import threading
import time
import traceback
import uuid
from urllib.parse import urlsplit

MAX_TEXT = 262144
EXPLAIN_MAX = 65536
SLOW_QUERY_MS = 100.0
BATCH_EVENTS = 500
BATCH_BYTES = 1048576
QUEUE_BYTES = 16777216
QUEUE_BATCHES = 1000
MAX_FRAMES = 60

URL = os.environ.get("WYVEL_MONITOR_URL", "").rstrip("/")
TOKEN = os.environ.get("WYVEL_MONITOR_TOKEN", "")
ROOT = os.path.realpath(os.getcwd())
SITE = os.environ.get("WYVEL_SITE") or os.path.basename(ROOT) or "python"
_parts = urlsplit(URL) if URL else None
HOST = (_parts.hostname or "127.0.0.1") if _parts else ""
PORT = (_parts.port or 80) if _parts else 0
AGENT_DIR = os.path.dirname(os.path.realpath(__file__))

current = contextvars.ContextVar("wyvel_monitor_execution", default=None)
user_hook = None  # set by a framework hook: request object -> user id or None


def enabled():
    return bool(URL and TOKEN)


def now_us():
    return time.monotonic_ns() / 1000.0


def cut(text):
    text = text if isinstance(text, str) else str(text)
    return text if len(text) <= MAX_TEXT else text[:MAX_TEXT]


class Execution:
    def __init__(self, source, name, request_id=None, origin=None, framework=None, queued_at_us=None):
        self.id = uuid.uuid4().hex[:16]
        self.source = source
        self.request_id = request_id
        self.origin = origin
        self.name = cut(name)
        self.framework = framework
        self.started_at_us = time.time() * 1e6
        self.t0 = now_us()
        self.events = []
        self.size = 0
        self.route = None
        self.status = None
        self.user_id = None
        self.fields = {}
        self.reported = []
        self.ended = False
        self.lock = threading.Lock()
        self.request = None
        self.queued_at_us = queued_at_us


def execution():
    e = current.get()
    return e if e is not None and not e.ended else None


# ---- the app's own code ----
_stdlib = {os.path.realpath(p) for p in (sysconfig.get_paths().get("stdlib"), sysconfig.get_paths().get("platstdlib")) if p}
_app_files = {}


def in_app(filename):
    found = _app_files.get(filename)
    if found is not None:
        return found
    real = os.path.realpath(filename) if filename and not filename.startswith("<") else ""
    parts = real.split(os.sep)
    result = bool(real) and "site-packages" not in parts and "dist-packages" not in parts \
        and not any(real.startswith(p + os.sep) for p in _stdlib) and not real.startswith(AGENT_DIR + os.sep) \
        and (os.sep + "lib" + os.sep + "python") not in real
    if len(_app_files) < 10000:
        _app_files[filename] = result
    return result


def relative(filename):
    real = os.path.realpath(filename) if filename and not filename.startswith("<") else filename
    if real and real.startswith(ROOT + os.sep):
        return real[len(ROOT) + 1:].replace(os.sep, "/")
    return real or ""


def caller():
    frame = sys._getframe(1)
    for _ in range(80):
        if frame is None:
            break
        if in_app(frame.f_code.co_filename):
            return relative(frame.f_code.co_filename), frame.f_lineno
        frame = frame.f_back
    return None, None


# ---- events ----
def event(kind, name, started=None, duration=None, status=None, attrs=None, file=None, line=None, target=None):
    e = target or execution()
    if e is None:
        return
    duration_us = max(0, round(duration)) if duration is not None else None
    if started is None:
        started = now_us() - (duration or 0)
    if file is None:
        file, line = caller()
    record = {"kind": kind, "offsetUs": max(0, round(started - e.t0)), "name": cut(name)}
    if duration_us is not None:
        record["durationUs"] = duration_us
    if status is not None:
        record["status"] = str(status)
    if attrs:
        record["attrs"] = attrs
    if file:
        record["file"] = file
        record["line"] = int(line or 0)
    size = 200 + len(record["name"]) + len(str((attrs or {}).get("text", "")))
    with e.lock:
        if e.ended:
            return
        e.events.append(record)
        e.size += size
        due = len(e.events) >= BATCH_EVENTS or e.size >= BATCH_BYTES
    if due:
        send(e, None)


def frames_of(tb):
    stack = traceback.extract_tb(tb)[-MAX_FRAMES:]
    frames = [{"file": relative(f.filename), "line": int(f.lineno or 0), "function": f.name, "inApp": in_app(f.filename)}
              for f in reversed(stack)]
    return frames


def exception(error, target=None):
    e = target or execution()
    if e is None or error is None or any(r is error for r in e.reported):
        return
    e.reported.append(error)
    frames = frames_of(error.__traceback__)
    place = next((f for f in frames if f["inApp"]), frames[0] if frames else None)
    cls = type(error)
    name = cls.__qualname__ if cls.__module__ in ("builtins", "__main__") else cls.__module__ + "." + cls.__qualname__
    message = str(error)
    attrs = {"message": cut(message), "trace": frames, "root": ROOT, "text": cut(f"{cls.__qualname__}: {message}"),
             "meta": "ERROR"}
    cause = error.__cause__ or error.__context__
    if cause is not None:
        attrs["previous"] = cut(f"{type(cause).__qualname__}: {cause}")
    event("exception", name, attrs=attrs, file=place["file"] if place else "", line=place["line"] if place else 0, target=e)


# ---- beginning and ending ----
def origin_value(value):
    """A job's origin as the collector takes it: a request id, from a number or a text of digits."""
    if isinstance(value, bool):
        return None
    if isinstance(value, str) and value.isascii() and value.isdigit() and len(value) <= 18:
        value = int(value)
    return value if isinstance(value, int) and 0 < value < 2 ** 63 else None


def origin_of(e):
    """What a job queued from e goes back to: e's request, else whatever e itself came from."""
    return e.request_id if e.request_id is not None else e.origin


def begin(source, name, request_id=None, origin=None, framework=None, queued_at_us=None):
    e = Execution(source, name, request_id, origin, framework, queued_at_us)
    return e, current.set(e)


def memory_kb():
    try:
        import resource
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return int(peak / 1024) if sys.platform == "darwin" else int(peak)
    except Exception:
        return None


def end(e, token, status=None, wait=False):
    if e.ended:
        return
    if status is not None:
        e.status = str(status)
    if user_hook is not None and e.request is not None and e.user_id is None:
        try:
            e.user_id = user_hook(e.request)
        except Exception:
            pass
    record = {"durationUs": max(0, round(now_us() - e.t0)), "status": e.status, "route": e.route,
              "memoryKb": memory_kb(), "userId": e.user_id}
    send(e, {k: v for k, v in record.items() if v is not None})
    e.request = None
    try:
        current.reset(token)
    except Exception:
        current.set(None)
    if wait:
        drain(1.0)


def tag(**fields):
    e = execution()
    if e is None:
        return
    for key, value in fields.items():
        if value is None or isinstance(value, (str, int, float, bool)):
            e.fields[key] = cut(value) if isinstance(value, str) else value


# ---- sending ----
def _default(value):
    if isinstance(value, float):
        return value if math.isfinite(value) else str(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return {"base64": base64.b64encode(bytes(value)[:MAX_TEXT]).decode()}
    try:
        return cut(str(value))
    except Exception:
        return "?"


def _finite(value):
    if isinstance(value, float) and not math.isfinite(value):
        return str(value)
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


def encode(batch):
    try:
        return json.dumps(batch, ensure_ascii=False, separators=(",", ":"), default=_default, allow_nan=False)
    except ValueError:
        return json.dumps(_finite(batch), ensure_ascii=False, separators=(",", ":"), default=_default)


_queue = []
_queued = 0
_cond = threading.Condition()
_thread = None
_pid = os.getpid()


def send(e, end_record):
    with e.lock:
        events, e.events, size, e.size = e.events, [], e.size, 0
        if end_record is not None:
            e.ended = True
    execution_record = {"id": e.id, "source": e.source, "requestId": e.request_id, "originRequestId": e.origin,
                        "name": e.name, "framework": e.framework, "startedAtUs": e.started_at_us,
                        "queuedAtUs": e.queued_at_us}
    batch = {"v": 2, "token": TOKEN, "site": SITE,
             "execution": {k: v for k, v in execution_record.items() if v is not None or k == "requestId"},
             "events": events}
    if end_record is not None:
        batch["end"] = end_record
        if e.fields:
            batch["fields"] = e.fields
    put(batch, size + 1024)


def put(batch, size):
    global _queued
    if not enabled():
        return
    _ensure_thread()
    with _cond:
        if _queued + size > QUEUE_BYTES or len(_queue) >= QUEUE_BATCHES:
            return
        _queue.append((batch, size))
        _queued += size
        _cond.notify()


def _post(body):
    conn = socket.create_connection((HOST, PORT), timeout=0.3)
    try:
        conn.settimeout(0.5)
        head = (f"POST /v2/batch HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nContent-Type: application/json\r\n"
                f"X-Wyvel-Token: {TOKEN}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n")
        conn.sendall(head.encode() + body)
        conn.recv(4096)
    finally:
        conn.close()


def _run():
    global _queued
    while True:
        with _cond:
            while not _queue:
                _cond.wait()
            batch, size = _queue[0]
        try:
            _post(encode(batch).encode("utf-8", "replace"))
        except Exception:
            pass
        with _cond:
            _queue.pop(0)
            _queued -= size
            _cond.notify_all()


def _ensure_thread():
    global _thread
    if _thread is None or not _thread.is_alive():
        _thread = threading.Thread(target=_run, name="wyvel-monitor", daemon=True)
        _thread.start()


def _after_fork():
    global _queue, _queued, _cond, _thread
    _queue, _queued, _cond, _thread = [], 0, threading.Condition(), None


def drain(limit):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        with _cond:
            if not _queue:
                return
        time.sleep(0.01)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)
atexit.register(drain, 1.0)
