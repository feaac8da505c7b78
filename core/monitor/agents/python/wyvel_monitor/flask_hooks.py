"""Flask: the route, the user, exceptions and templates, through Flask's signals."""
from . import core


def hook(flask):
    def started(sender, **extra):
        e = core.execution()
        if e is None:
            return
        e.framework = "flask"
        rule = getattr(flask.request, "url_rule", None)
        if rule is not None:
            e.route = "/" + str(rule.rule).lstrip("/")
        e.request = flask.request._get_current_object()

    def failed(sender, exception=None, **extra):
        core.exception(exception)

    def rendered(sender, template=None, **extra):
        core.event("view", getattr(template, "name", None) or "template")

    flask.request_started.connect(started, weak=False)
    flask.got_request_exception.connect(failed, weak=False)
    flask.template_rendered.connect(rendered, weak=False)

    def user(request):
        try:
            import flask_login
            u = flask.g.get("_login_user")
            if u is not None and getattr(u, "is_authenticated", False):
                return u.get_id()
        except Exception:
            pass
        return None
    core.user_hook = user
