"""The monitor's agent for Python sites: requests, jobs, queries, logs and exceptions, sent to the
daemon's collector from a background thread. No framework is imported here: each is hooked once
the app has imported it."""
from . import core as _core
from .core import tag
from .hooks import start

# A flag, as the app reads it: the collector's address and token don't change while it runs.
enabled = _core.enabled()

__all__ = ["enabled", "start", "tag"]
