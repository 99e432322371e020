"""The small chart of an incident's leading sensor that the report draws."""

import numpy as np

from ._args import checked

# Most points of a chart: its window is cut into this many equal time buckets.
CHART_POINTS = 120

# Least context on each side of the incident, in grid steps.
CHART_MIN_CONTEXT_CELLS = 10


@checked(start_ms=int, end_ms=int)
def _slice(s, start_ms, end_ms):
    """(times, readings) of `s` with start_ms <= time < end_ms."""
    i, j = np.searchsorted(s.t_ms, [start_ms, end_ms], side="left").tolist()
    j = max(i, j)
    return s.t_ms[i:j], s.v[i:j]


@checked(start_ms=int, end_ms=int, step_ms=int)
def chart(s, start_ms, end_ms, step_ms, band):
    """Mean, minimum and maximum of the readings around the incident in at
    most `CHART_POINTS` time buckets, with the normal band; None when the
    window holds no reading."""
    context = max(end_ms - start_ms, CHART_MIN_CONTEXT_CELLS * max(step_ms, 1))
    t, v = _slice(s, start_ms - context, end_ms + context)
    if len(t) == 0:
        return None
    first = int(t[0])
    width = max((int(t[-1]) - first) / CHART_POINTS, 1.0)
    bucket = np.minimum(((t - first) / width).astype(np.int64), CHART_POINTS - 1)
    starts = np.concatenate(([0], np.flatnonzero(np.diff(bucket)) + 1))
    counts = np.diff(np.concatenate((starts, [len(t)])))
    times = np.add.reduceat(t.astype(np.float64), starts) / counts
    record = {"tag": s.name, "incidentStartMs": start_ms, "incidentEndMs": end_ms,
              "tMs": np.rint(times).astype(np.int64).tolist(),
              "mean": (np.add.reduceat(v, starts) / counts).tolist(),
              "min": np.minimum.reduceat(v, starts).tolist(), "max": np.maximum.reduceat(v, starts).tolist()}
    if band is not None:
        center, low, high = band
        record.update({"normalCenter": center, "normalLow": low, "normalHigh": high})
    return record
