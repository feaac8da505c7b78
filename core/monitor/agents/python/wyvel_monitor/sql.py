"""Query values and the query text for reading."""
import base64
import datetime
import decimal
import enum
import math
import re
import uuid

from . import core

_DRIVERS = {"postgresql": "pgsql", "postgres": "pgsql", "sqlite": "sqlite", "sqlite3": "sqlite"}


def driver_name(name):
    name = str(name or "").lower()
    return _DRIVERS.get(name, name)


def _value(v):
    if isinstance(v, enum.Enum):
        v = v.value
    if v is None or (isinstance(v, int) and not isinstance(v, bool)):
        return v
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, float):
        return v if math.isfinite(v) else str(v)
    if isinstance(v, str):
        return v
    if isinstance(v, (bytes, bytearray, memoryview)):
        return {"base64": base64.b64encode(bytes(v)).decode()}
    if isinstance(v, datetime.datetime):
        return v.isoformat(sep=" ")
    if isinstance(v, (datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, (decimal.Decimal, uuid.UUID)):
        return str(v)
    raise TypeError


def values_json(values):
    try:
        return [_value(v) for v in values]
    except TypeError:
        return None


_NAMED = re.compile(r"(?<!:):([A-Za-z_][A-Za-z0-9_]*)")


def normalize(sql, params, style):
    """The SQL with `?` placeholders and the values in their order."""
    if params is None:
        return sql, []
    if isinstance(params, dict):
        out, values = [], []
        if style == "named":
            pos = 0
            for m in _outside_quotes(sql, _NAMED):
                if m.group(1) in params:
                    out.append(sql[pos:m.start()] + "?")
                    values.append(params[m.group(1)])
                    pos = m.end()
            out.append(sql[pos:])
            return "".join(out), values
        pattern = re.compile(r"%\(([^)]+)\)s")
        values = [params.get(m.group(1)) for m in pattern.finditer(sql)]
        return pattern.sub("?", sql).replace("%%", "%"), values
    if style in ("format", "pyformat"):
        values = list(params)
        return sql.replace("%%", "\0").replace("%s", "?").replace("\0", "%"), values
    return sql, list(params)


def _outside_quotes(sql, pattern):
    quoted = False
    quotes = [i for i, c in enumerate(sql) if c == "'"]
    for m in pattern.finditer(sql):
        quoted = sum(1 for q in quotes if q < m.start()) % 2 == 1
        if not quoted:
            yield m


def _as_sql(v):
    if v is None:
        return "null"
    if isinstance(v, dict):
        return "x'" + base64.b64decode(v["base64"]).hex() + "'"
    if isinstance(v, str):
        return "'" + core.cut(v).replace("'", "''") + "'"
    return str(v)


def readable(sql, values):
    out, i, n, inserted, quoted = [], 0, len(sql), 0, False
    it = iter(values)
    while i < n:
        c = sql[i]
        if c == "\\" and i + 1 < n and sql[i + 1] == "'":
            out.append(sql[i:i + 2]); i += 2; continue
        if c == "'" and i + 1 < n and sql[i + 1] == "'":
            out.append("''"); i += 2; continue
        if c == "?" and i + 1 < n and sql[i + 1] == "?":
            out.append("??"); i += 2; continue
        if c == "'":
            quoted = not quoted
        if c == "?" and not quoted:
            try:
                text = _as_sql(next(it))
            except StopIteration:
                out.append(sql[i:]); break
            out.append(text)
            inserted += len(text)
            i += 1
            if inserted > core.MAX_TEXT:
                out.append(sql[i:]); break
            continue
        out.append(c)
        i += 1
    return "".join(out)


def record(sql, params, style, started, duration_us, connection=None, query=None, many=False):
    sql = str(sql)
    if many:
        normalized, values = normalize(sql, None, style)
    else:
        normalized, values = normalize(sql, params, style)
    bindings = values_json(values) if not many else None
    ms = duration_us / 1000.0
    attrs = {"text": core.cut(readable(normalized, bindings) if bindings else normalized), "meta": f"{ms:.2f} ms",
             "slow": ms >= core.SLOW_QUERY_MS}
    if connection:
        attrs["connection"] = connection
    if bindings is not None and len(normalized) <= core.EXPLAIN_MAX and len(str(bindings)) <= core.EXPLAIN_MAX:
        attrs["bindings"] = bindings
        attrs["query"] = {k: v for k, v in (query or {}).items() if v is not None or k == "database"}
    core.event("query", normalized, started=started, duration=duration_us, attrs=attrs)
