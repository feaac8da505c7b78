"""Django: the route and request, exceptions turned into error pages, queries, cache, mail and templates."""
from . import core, hooks, sql


def hook_route(base):
    def make(original):
        def resolve_request(self, request):
            match = original(self, request)
            e = core.execution()
            if e is not None:
                e.framework = "django"
                e.request = request
                route = getattr(getattr(request, "resolver_match", None), "route", None)
                if route is not None:
                    e.route = "/" + str(route).lstrip("^").rstrip("$").lstrip("/")
            return match
        return resolve_request
    hooks.wrap(base.BaseHandler, "resolve_request", make)

    def user(request):
        cached = getattr(request, "_cached_user", None)
        if cached is not None and getattr(cached, "is_authenticated", False):
            pk = cached.pk
            return pk if isinstance(pk, (int, str)) else str(pk)
        return None
    core.user_hook = user


def hook_errors(signals):
    import sys

    def failed(sender, request=None, **extra):
        core.exception(sys.exc_info()[1])
    signals.got_request_exception.connect(failed, weak=False)


def hook_queries(db):
    def wrapper(connection):
        def run(execute, statement, params, many, context):
            if core.execution() is None:
                return execute(statement, params, many, context)
            started = core.now_us()
            try:
                return execute(statement, params, many, context)
            finally:
                settings = connection.settings_dict
                vendor = connection.vendor
                if vendor == "mysql" and getattr(connection, "mysql_is_mariadb", False):
                    vendor = "mariadb"
                style = "pyformat" if isinstance(params, dict) else "format"
                query = {"driver": sql.driver_name(vendor), "database": settings.get("NAME"),
                         "host": settings.get("HOST") or None,
                         "port": int(settings["PORT"]) if str(settings.get("PORT") or "").isdigit() else None,
                         "socket": (settings.get("OPTIONS") or {}).get("unix_socket")}
                sql.record(statement, params, style, started, core.now_us() - started, connection=connection.alias,
                           query=query, many=many)
        return run

    def install(connection, **_):
        if not any(getattr(w, "__wyvel__", False) for w in connection.execute_wrappers):
            w = wrapper(connection)
            w.__wyvel__ = True
            connection.execute_wrappers.append(w)

    from django.db.backends.signals import connection_created
    connection_created.connect(install, weak=False)

    def each_request():
        for conn in db.connections.all(initialized_only=True):
            install(conn)
    hooks.per_request.append(each_request)


_MISSING = object()  # told apart from any value a cache can hold, so a stored None is still a hit


def hook_cache(cache):
    def timed(alias, original, status_of):
        def call(key, *args, **kwargs):
            if core.execution() is None:
                return original(key, *args, **kwargs)
            started = core.now_us()
            result = original(key, *args, **kwargs)
            core.event("cache", str(key), started=started, duration=core.now_us() - started, status=status_of(result),
                       attrs={"store": alias})
            return result
        return call

    def watch(backend, alias):
        def make_get(original):
            looked_up = timed(alias, original, lambda value: "miss" if value is _MISSING else "hit")

            def get(key, *args, **kwargs):
                if core.execution() is None:
                    return original(key, *args, **kwargs)
                if args:
                    default, args = args[0], (_MISSING,) + args[1:]
                else:
                    default, kwargs = kwargs.get("default"), {**kwargs, "default": _MISSING}
                value = looked_up(key, *args, **kwargs)
                return default if value is _MISSING else value
            return get
        hooks.wrap(backend, "get", make_get)
        hooks.wrap(backend, "set", lambda original: timed(alias, original, lambda _: "write"))
        hooks.wrap(backend, "delete", lambda original: timed(alias, original, lambda _: "forget"))

    def make(original):
        def create_connection(self, alias):
            backend = original(self, alias)
            try:
                watch(backend, str(alias))
            except Exception:
                pass
            return backend
        return create_connection
    hooks.wrap(cache.CacheHandler, "create_connection", make)


def hook_mail(message):
    def make(original):
        def send(self, *args, **kwargs):
            e = core.execution()
            # Django sends nothing to a message without recipients.
            if e is None or not self.recipients():
                return original(self, *args, **kwargs)
            origin = core.origin_of(e)
            if origin is not None:
                # A copy: the caller's headers dict may be shared with other messages.
                self.extra_headers = {**(self.extra_headers or {}), "X-Wyvel-Request": str(origin)}
            started = core.now_us()
            undo = hooks.mail_recorded.set(True)
            try:
                sent = original(self, *args, **kwargs)
            finally:
                hooks.mail_recorded.reset(undo)
            core.event("mail", self.subject or "Mail", started=started, duration=core.now_us() - started,
                       attrs={"to": [str(a) for a in list(self.to or []) + list(self.cc or [])]})
            return sent
        return send
    hooks.wrap(message.EmailMessage, "send", make)


def hook_templates(base):
    def make(original):
        def render(self, context):
            name = getattr(self, "name", None)
            if not name or core.execution() is None:
                return original(self, context)
            started = core.now_us()
            try:
                return original(self, context)
            finally:
                core.event("view", str(name), started=started, duration=core.now_us() - started)
        return render
    hooks.wrap(base.Template, "render", make)
