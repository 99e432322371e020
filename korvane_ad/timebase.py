"""Instants of a tag history: its time span and the text form of an instant."""

import datetime

from ._args import checked


@checked(t_ms=int)
def utc_iso(t_ms):
    instant = datetime.datetime.fromtimestamp(t_ms / 1000.0, tz=datetime.timezone.utc)
    return instant.isoformat(timespec="milliseconds").replace("+00:00", "Z")


@checked(series=dict)
def bounds(series):
    filled = [s for s in series.values() if len(s)]
    if not filled:
        return 0, 0
    return int(min(s.t_ms[0] for s in filled)), int(max(s.t_ms[-1] for s in filled))
