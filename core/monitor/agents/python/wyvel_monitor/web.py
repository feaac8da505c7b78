"""The WSGI and ASGI middleware that makes each request an execution."""
import inspect

from . import core, hooks


def _request_id(value):
    value = value.decode("latin-1") if isinstance(value, bytes) else (value or "")
    return int(value) if value.isdigit() and 0 < len(value) <= 18 else None


class _Body:
    """Ends the request when the body is used up, closed or fails."""

    def __init__(self, body, e, token):
        self._body, self._e, self._token = body, e, token
        self._it = iter(body)

    def __iter__(self):
        return self

    def __next__(self):
        try:
            return next(self._it)
        except StopIteration:
            self._end()
            raise
        except BaseException as error:
            core.exception(error, self._e)
            self._end("500" if self._e.status is None else None)
            raise

    def _end(self, status=None):
        if not self._e.ended:
            core.end(self._e, self._token, status)

    def close(self):
        try:
            close = getattr(self._body, "close", None)
            if close:
                close()
        finally:
            self._end()

    def __getattr__(self, name):
        return getattr(self._body, name)


class WSGI:
    def __init__(self, app):
        self.app = app

    def __call__(self, environ, start_response):
        try:
            hooks.before_request()
            framework = hooks.framework_of(False)
            e, token = core.begin("request", f"{environ.get('REQUEST_METHOD', 'GET')} {environ.get('PATH_INFO') or '/'}",
                                  _request_id(environ.get("HTTP_X_WYVEL_REQUEST")), framework=framework)
        except Exception:
            return self.app(environ, start_response)

        def start(status, headers, *rest):
            try:
                e.status = str(status).split(" ", 1)[0]
            except Exception:
                pass
            return start_response(status, headers, *rest)

        try:
            body = self.app(environ, start)
        except BaseException as error:
            core.exception(error, e)
            core.end(e, token, "500")
            raise
        return _Body(body, e, token)

    def __getattr__(self, name):
        return getattr(self.app, name)


class ASGI:
    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        if scope.get("type") != "http":
            return await self.app(scope, receive, send)
        try:
            hooks.before_request()
            header = dict(scope.get("headers") or []).get(b"x-wyvel-request")
            e, token = core.begin("request", f"{scope.get('method', 'GET')} {scope.get('path') or '/'}",
                                  _request_id(header), framework=hooks.framework_of(True))
        except Exception:
            return await self.app(scope, receive, send)

        async def sending(message):
            if message.get("type") == "http.response.start":
                e.status = str(message.get("status"))
            await send(message)

        try:
            await self.app(scope, receive, sending)
        except BaseException as error:
            core.exception(error, e)
            core.end(e, token, "500")
            raise
        if e.route is None:
            route = scope.get("route")
            e.route = getattr(route, "path_format", None) or getattr(route, "path", None)
        core.end(e, token)

    def __getattr__(self, name):
        return getattr(self.app, name)


def wrap(app, interface):
    if interface == "asgi" or (not interface and (inspect.iscoroutinefunction(app) or
                                                  inspect.iscoroutinefunction(getattr(app, "__call__", None)))):
        return ASGI(app)
    return WSGI(app)
