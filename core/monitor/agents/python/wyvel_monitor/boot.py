"""What the site's server serves: the site's own app, wrapped in the monitor's middleware."""
import importlib
import os
import sys

from . import core


def _locate(target):
    module, _, attribute = target.partition(":")
    attribute = attribute or "app"
    path = os.path.realpath(module) if module.endswith(".py") or os.sep in module else None
    if path:
        name = path[:-3] if path.endswith(".py") else path
        if name.endswith(os.sep + "__init__"):
            name = name[: -len("__init__") - 1]
        folder, parts = os.path.dirname(name), [os.path.basename(name)]
        while os.path.exists(os.path.join(folder, "__init__.py")):
            parts.insert(0, os.path.basename(folder))
            folder = os.path.dirname(folder)
        sys.path.insert(0, folder)
        module = ".".join(parts)
    elif os.getcwd() not in sys.path:
        sys.path.insert(0, os.getcwd())
    return module, attribute


def _load():
    target = os.environ.get("WYVEL_TARGET", "")
    if not target:
        raise RuntimeError("WYVEL_TARGET isn't set: Quenlo sets it to the app granian should serve.")
    on = core.enabled()
    if on:
        try:
            from . import hooks
            hooks.start()
        except Exception:
            on = False
    module, attribute = _locate(target)
    app = importlib.import_module(module)
    for part in attribute.split("."):
        app = getattr(app, part)
    if not on:
        return app
    try:
        from . import hooks, web
        hooks.scan()
        return web.wrap(app, os.environ.get("WYVEL_INTERFACE", ""))
    except Exception:
        return app


app = _load()
