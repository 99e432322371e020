"""Stretches of the reporting period in which a tag delivered no reading for
longer than its gap allowance."""

import numpy as np

from ._args import checked
from .timebase import utc_iso

# Most gap records an analysis result lists; all are counted.
MAX_DATA_GAPS = 10


def _tag_gaps(name, t, from_ms, to_ms, allowance):
    p = int(np.searchsorted(t, from_ms, side="left"))
    a = t[max(p - 1, 0):].astype(np.int64)
    b = np.append(a[1:], np.int64(to_ms))
    keep = (b >= from_ms) & (b <= to_ms)
    a, b = np.maximum(a[keep], from_ms), b[keep]
    gap = (b - a) > allowance
    return [{"tag": name, "fromUtc": utc_iso(x), "toUtc": utc_iso(y), "fromMs": x, "toMs": y,
             "seconds": round((y - x) / 1000.0)} for x, y in zip(a[gap].tolist(), b[gap].tolist())]


@checked(series=dict, from_ms=(int, None), to_ms=(int, None))
def data_gaps(series, from_ms, to_ms, allowance_of):
    """(the longest `MAX_DATA_GAPS` gaps, the number of all gaps) of the
    period from from_ms to to_ms."""
    if from_ms is None or to_ms is None:
        return [], 0
    gaps = []
    for name in sorted(series):
        allowance = allowance_of(name)
        t = series[name].t_ms
        if allowance is None or len(t) == 0:
            continue
        gaps.extend(_tag_gaps(name, t, from_ms, to_ms, allowance))
    gaps.sort(key=lambda gap: (-gap["seconds"], gap["fromMs"], gap["tag"]))
    return gaps[:MAX_DATA_GAPS], len(gaps)
