"""Django: the route and request, exceptions turned into error pages, and queries."""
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
