"""Celery and RQ: queueing a job from an execution, and each job run as an execution of its own."""
import threading
import time

from . import core, hooks

# A worker killed mid-task never sends its end; past this many open runs new ones go unmonitored.
MAX_OPEN_RUNS = 10000

_STATES = {"SUCCESS": "processed", "FAILURE": "failed", "RETRY": "released"}


def _queued(name, queue, connection):
    core.event("job.queued", name, status="queued",
               attrs={"queue": queue, "connection": connection, "text": core.cut(f"{name}\n  queue: {queue}"),
                      "meta": "Queued"})


def _number(value):
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


# ---- Celery ----
def hook_celery(celery):
    from celery import signals

    runs = {}  # task id -> (execution, context handle, ran in place)
    lock = threading.Lock()

    def published(sender=None, headers=None, routing_key=None, **_):
        e = core.execution()
        if e is None or not isinstance(headers, dict):
            return
        origin = core.origin_of(e)
        if origin is not None:
            headers["wyvel_request"] = origin
        headers["wyvel_queued_at"] = time.time() * 1e6
        _queued(str(sender or headers.get("task") or "task"), routing_key or "celery", "celery")

    def prerun(sender=None, task_id=None, task=None, **_):
        task = task or sender
        request = getattr(task, "request", None)
        in_place = bool(getattr(request, "is_eager", False))
        current = core.execution()
        if in_place and current is not None:
            origin, queued_at = core.origin_of(current), None
        else:
            headers = getattr(request, "headers", None)
            headers = headers if isinstance(headers, dict) else {}

            def sent(name):
                value = getattr(request, name, None)
                return value if value is not None else headers.get(name)
            origin, queued_at = core.origin_value(sent("wyvel_request")), _number(sent("wyvel_queued_at"))
        with lock:
            if task_id is None or task_id in runs or len(runs) >= MAX_OPEN_RUNS:
                return
            e, token = core.begin("job", str(getattr(task, "name", None) or "task"), origin=origin, framework="celery",
                                  queued_at_us=queued_at)
            runs[task_id] = (e, token, in_place)

    def failed(sender=None, task_id=None, exception=None, einfo=None, **_):
        with lock:
            run = runs.get(task_id)
        if run is None:
            return
        e = run[0]
        core.exception(exception, e)
        # Celery then logs the failure carrying its own wrapper of the same exception.
        wrapper = getattr(einfo, "exception", None)
        if wrapper is not None and wrapper is not exception:
            e.reported.append(wrapper)
        e.status = "failed"

    def retried(sender=None, request=None, **_):
        with lock:
            run = runs.get(getattr(request, "id", None))
        if run is not None:
            run[0].status = "released"

    def postrun(sender=None, task_id=None, state=None, **_):
        with lock:
            run = runs.pop(task_id, None)
        if run is None:
            return
        e, token, in_place = run
        core.end(e, token, e.status or _STATES.get(state, "processed"), wait=not in_place)

    for signal, receiver in ((signals.before_task_publish, published), (signals.task_prerun, prerun),
                             (signals.task_failure, failed), (signals.task_retry, retried),
                             (signals.task_postrun, postrun)):
        signal.connect(_guarded(receiver), weak=False)


def _guarded(receiver):
    def guarded(*args, **kwargs):
        try:
            receiver(*args, **kwargs)
        except Exception:
            pass
    return guarded


# ---- RQ ----
def hook_rq(rq):
    from rq.job import Job
    from rq.queue import Queue

    def make_enqueue(original):
        def enqueue_job(self, job, *args, **kwargs):
            e = core.execution()
            if e is not None:
                try:
                    origin = core.origin_of(e)
                    if origin is not None:
                        job.meta["wyvel_request"] = origin
                    job.meta["wyvel_queued_at"] = time.time() * 1e6
                    _queued(str(job.func_name or "job"), str(self.name), "redis")
                except Exception:
                    pass
            return original(self, job, *args, **kwargs)
        return enqueue_job

    def make_perform(original):
        def perform(self):
            try:
                # A queue that isn't asynchronous runs the job right inside the caller's execution.
                in_place = core.execution() is not None
                meta = self.meta if isinstance(self.meta, dict) else {}
                e, token = core.begin("job", str(self.func_name or "job"),
                                      origin=core.origin_value(meta.get("wyvel_request")), framework="rq",
                                      queued_at_us=_number(meta.get("wyvel_queued_at")))
            except Exception:
                return original(self)
            try:
                result = original(self)
            except BaseException as error:
                core.exception(error, e)
                # The work horse leaves with os._exit, so the batch goes out before it does.
                core.end(e, token, "failed", wait=not in_place)
                raise
            core.end(e, token, "processed", wait=not in_place)
            return result
        return perform

    hooks.wrap(Queue, "enqueue_job", make_enqueue)
    hooks.wrap(Job, "perform", make_perform)
