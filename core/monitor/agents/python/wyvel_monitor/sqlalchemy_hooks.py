"""SQLAlchemy: every statement the engine runs while an execution is current."""
import os

from . import core, sql


def hook(sqlalchemy):
    from sqlalchemy import event
    from sqlalchemy.engine import Engine

    def before(conn, cursor, statement, parameters, context, executemany):
        conn.info.setdefault("wyvel_started", []).append(core.now_us())

    def record(conn, statement, parameters, started, executemany):
        if started is None or core.execution() is None:
            return
        url = conn.engine.url
        database = url.database
        if url.get_backend_name() == "sqlite" and database and database != ":memory:":
            database = os.path.abspath(database)
        dialect = conn.dialect
        query = {"driver": sql.driver_name(url.get_backend_name()), "database": database, "host": url.host,
                 "port": url.port, "socket": (url.query or {}).get("unix_socket")}
        sql.record(statement, parameters, dialect.paramstyle, started, core.now_us() - started,
                   connection=dialect.driver, query=query, many=executemany)

    def after(conn, cursor, statement, parameters, context, executemany):
        starts = conn.info.get("wyvel_started")
        started = starts.pop() if starts else None
        try:
            record(conn, statement, parameters, started, executemany)
        except Exception:
            pass

    # A statement that failed is still one the request ran; what this raises would take the place
    # of the app's own error, so nothing may.
    def failed(context):
        try:
            conn = context.connection
            starts = conn.info.get("wyvel_started") if conn is not None else None
            started = starts.pop() if starts else None
            if context.statement is not None:
                many = bool(getattr(context.execution_context, "executemany", False))
                record(conn, context.statement, context.parameters, started, many)
        except Exception:
            pass

    event.listen(Engine, "before_cursor_execute", before)
    event.listen(Engine, "after_cursor_execute", after)
    event.listen(Engine, "handle_error", failed)
