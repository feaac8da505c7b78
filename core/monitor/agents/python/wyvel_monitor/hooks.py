"""Import watching, and the hooks for logging, outgoing HTTP and mail."""
import contextvars
import functools
import importlib.abc
import json
import logging
import sys
import threading
from urllib.parse import urlsplit

from . import core

_started = False
_done = set()
_lock = threading.Lock()
_frameworks = {}
per_request = []  # hooks run before every request


def wrap(owner, name, make):
    """Replaces owner.name once with make(original)."""
    original = getattr(owner, name, None)
    if original is None or getattr(original, "__wyvel__", False):
        return
    replaced = make(original)
    functools.update_wrapper(replaced, original)
    replaced.__wyvel__ = True
    replaced.__wrapped__ = original
    setattr(owner, name, replaced)


WATCHED = frozenset({"django.core.handlers.base", "django.core.signals", "django.db", "django.core.cache",
                     "django.core.mail.message", "django.template.base", "flask", "sqlalchemy", "celery", "rq",
                     "requests", "httpx", "urllib.request", "smtplib", "concurrent.futures.thread"})


def _hooks():
    from . import django_hooks, flask_hooks, jobs, sqlalchemy_hooks
    return {
        "django.core.handlers.base": django_hooks.hook_route,
        "django.core.signals": django_hooks.hook_errors,
        "django.db": django_hooks.hook_queries,
        "django.core.cache": django_hooks.hook_cache,
        "django.core.mail.message": django_hooks.hook_mail,
        "django.template.base": django_hooks.hook_templates,
        "flask": flask_hooks.hook,
        "sqlalchemy": sqlalchemy_hooks.hook,
        "celery": jobs.hook_celery,
        "rq": jobs.hook_rq,
        "requests": _hook_requests,
        "httpx": _hook_httpx,
        "urllib.request": _hook_urllib,
        "smtplib": _hook_smtplib,
        "concurrent.futures.thread": _hook_thread_pool,
    }


def _run_hook(name, module):
    with _lock:
        if name in _done:
            return
        _done.add(name)
    try:
        _hooks()[name](module)
    except Exception:
        pass  # a library version the hook doesn't know stays as it is


class _Loader(importlib.abc.Loader):
    def __init__(self, loader, name):
        self._loader, self._name = loader, name

    def create_module(self, module_spec):
        return self._loader.create_module(module_spec)

    def exec_module(self, module):
        self._loader.exec_module(module)
        _run_hook(self._name, module)

    def __getattr__(self, name):
        return getattr(self._loader, name)


class _Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name not in WATCHED or name in _done:
            return None
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            found = finder.find_spec(name, path, target)
            if found is not None:
                if found.loader is not None and hasattr(found.loader, "exec_module"):
                    found.loader = _Loader(found.loader, name)
                return found
        return None


def start():
    global _started
    if _started or not core.enabled():
        return
    _started = True
    _hook_logging()
    sys.meta_path.insert(0, _Finder())
    scan()


def scan():
    for name in WATCHED:
        module = sys.modules.get(name)
        if module is not None:
            _run_hook(name, module)


def before_request():
    scan()
    for hook in per_request:
        try:
            hook()
        except Exception:
            pass


def framework_of(asgi):
    if asgi in _frameworks:
        return _frameworks[asgi]
    modules = sys.modules
    if asgi and "fastapi" in modules:
        found = "fastapi"
    elif asgi and "starlette" in modules and "django" not in modules:
        found = "starlette"
    elif "flask" in modules:
        found = "flask"
    elif "django.core.handlers.base" in modules:
        found = "django"
    else:
        found = None
    _frameworks[asgi] = found
    return found


# ---- logging ----
_plain = set(vars(logging.LogRecord("", 0, "", 0, "", None, None))) | {"message", "asctime"}
_in_agent = threading.local()


def _hook_logging():
    def make(original):
        def handle(self, record):
            try:
                e = core.execution()
                if e is not None and not getattr(_in_agent, "on", False) and not record.name.startswith("wyvel_monitor"):
                    _in_agent.on = True
                    try:
                        _log_event(record)
                    finally:
                        _in_agent.on = False
            except Exception:
                pass
            return original(self, record)
        return handle
    wrap(logging.Logger, "callHandlers", make)


def _log_event(record):
    message = record.getMessage()
    level = (record.levelname or "info").lower()
    context = {}
    for key, value in vars(record).items():
        if key in _plain or key.startswith("_"):
            continue
        try:
            json.dumps(value)
            context[key] = value
        except (TypeError, ValueError):
            context[key] = core.cut(repr(value))
    text = message + ("\n" + json.dumps(context, indent=4, default=str) if context else "")
    attrs = {"text": core.cut(text), "meta": level.upper(), "slow": level in ("error", "critical", "fatal"),
             "logger": record.name, "context": context}
    file, line = (core.relative(record.pathname), record.lineno) if core.in_app(record.pathname) else (None, None)
    core.event("log", message, status=level, attrs=attrs, file=file, line=line)
    if record.exc_info and record.exc_info[1] is not None:
        core.exception(record.exc_info[1])


# ---- outgoing HTTP ----
def _is_collector(url):
    try:
        parts = urlsplit(url)
        return parts.port == core.PORT and parts.hostname in ("127.0.0.1", "localhost", "::1", core.HOST)
    except Exception:
        return False


def _http_event(method, url, started, status):
    failed = status == "failed"
    code = int(status) if str(status).isdigit() else 0
    core.event("http", f"{str(method).upper()} {url}", started=started, duration=core.now_us() - started, status=status,
               attrs={"meta": "Connection failed" if failed else status, "slow": failed or code >= 400})


# requests' sessions and httpx's clients alike send one prepared request and answer its response.
def _timed_send(original):
    def send(self, request, *args, **kwargs):
        url = str(request.url)
        if core.execution() is None or _is_collector(url):
            return original(self, request, *args, **kwargs)
        started = core.now_us()
        try:
            response = original(self, request, *args, **kwargs)
        except Exception:
            _http_event(request.method, url, started, "failed")
            raise
        _http_event(request.method, url, started, str(response.status_code))
        return response
    return send


def _timed_async_send(original):
    async def send(self, request, *args, **kwargs):
        url = str(request.url)
        if core.execution() is None or _is_collector(url):
            return await original(self, request, *args, **kwargs)
        started = core.now_us()
        try:
            response = await original(self, request, *args, **kwargs)
        except Exception:
            _http_event(request.method, url, started, "failed")
            raise
        _http_event(request.method, url, started, str(response.status_code))
        return response
    return send


def _hook_requests(requests):
    wrap(requests.Session, "send", _timed_send)


def _hook_httpx(httpx):
    # Redirects are followed inside send, so only the outer call is timed.
    wrap(httpx.Client, "send", _timed_send)
    wrap(httpx.AsyncClient, "send", _timed_async_send)


def _hook_urllib(module):
    depth = threading.local()

    def make(original):
        def open_url(self, fullurl, *args, **kwargs):
            url = fullurl if isinstance(fullurl, str) else fullurl.full_url
            method = "GET" if isinstance(fullurl, str) else fullurl.get_method()
            if core.execution() is None or _is_collector(url) or getattr(depth, "n", 0):
                return original(self, fullurl, *args, **kwargs)
            started = core.now_us()
            depth.n = 1
            try:
                response = original(self, fullurl, *args, **kwargs)
            except module.HTTPError as error:
                _http_event(method, url, started, str(error.code))
                raise
            except Exception:
                _http_event(method, url, started, "failed")
                raise
            finally:
                depth.n = 0
            _http_event(method, url, started, str(response.status))
            return response
        return open_url
    wrap(module.OpenerDirector, "open", make)


# Set while a framework's own mail hook records the message, so its SMTP delivery isn't a second mail.
mail_recorded = contextvars.ContextVar("wyvel_monitor_mail_recorded", default=False)


def _hook_smtplib(smtplib):
    def make(original):
        def sendmail(self, from_addr, to_addrs, msg, *args, **kwargs):
            if core.execution() is not None and not mail_recorded.get():
                subject = "Mail"
                try:
                    import email
                    text = msg.decode("utf-8", "replace") if isinstance(msg, bytes) else str(msg)
                    subject = email.message_from_string(text).get("Subject") or "Mail"
                except Exception:
                    pass
                to = [to_addrs] if isinstance(to_addrs, str) else list(to_addrs)
                core.event("mail", subject, attrs={"to": to})
            return original(self, from_addr, to_addrs, msg, *args, **kwargs)
        return sendmail
    wrap(smtplib.SMTP, "sendmail", make)


def _hook_thread_pool(module):
    """Work a request hands to a thread pool runs in the request's context, so its queries and
    calls are the request's."""
    def make(original):
        def submit(self, fn, /, *args, **kwargs):
            if core.current.get() is None:
                return original(self, fn, *args, **kwargs)
            return original(self, contextvars.copy_context().run, fn, *args, **kwargs)
        return submit
    wrap(module.ThreadPoolExecutor, "submit", make)
