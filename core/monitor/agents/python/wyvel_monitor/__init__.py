"""The monitor's agent for Python sites: requests, jobs, queries, logs and exceptions, sent to the
daemon's collector from a background thread. No framework is imported here: each is hooked once
the app has imported it."""
from .core import enabled, tag
from .hooks import start

__all__ = ["enabled", "start", "tag"]
