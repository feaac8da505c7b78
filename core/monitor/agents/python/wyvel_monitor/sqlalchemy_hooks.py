"""SQLAlchemy: every statement the engine runs while an execution is current."""
import os

from . import core, sql


def hook(sqlalchemy):
    from sqlalchemy import event
    from sqlalchemy.engine import Engine

    def before(conn, cursor, statement, parameters, context, executemany):
        conn.info.setdefault("wyvel_started", []).append(core.now_us())

    def after(conn, cursor, statement, parameters, context, executemany):
        starts = conn.info.get("wyvel_started")
        started = starts.pop() if starts else None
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

    def failed(context):
        conn = context.connection
        starts = conn.info.get("wyvel_started") if conn is not None else None
        if starts:
            starts.pop()

    event.listen(Engine, "before_cursor_execute", before)
    event.listen(Engine, "after_cursor_execute", after)
    event.listen(Engine, "handle_error", failed)
