"""How long a run of one tag's readings lasted and how much of it had no data.

A run is given by the positions of its first and last reading in the tag's
ascending reading times. A spacing longer than the tag's gap allowance is a
gap: the tag fell silent rather than reporting slowly.
"""

import numpy as np

from ._args import checked

# Default gap allowance in grid steps, for tags the model has no count for.
EXCURSION_MAX_GAP_STEPS = 2


@checked(tag=str, step_ms=int)
def gap_allowance(model, tag, step_ms):
    """The longest spacing of the tag's readings that still counts as
    continuous data, in ms; None without a grid step."""
    if step_ms <= 0:
        return None
    stale = getattr(model, "stale", None) or {}
    n = stale.get(tag)
    if isinstance(n, (int, float, np.number)) and not isinstance(n, bool) and n != 0:
        return int(n) * step_ms
    return EXCURSION_MAX_GAP_STEPS * step_ms


@checked(first=int, last=int, step_ms=int, allowance=(int, None))
def _interval(t_ms, first, last, step_ms, allowance):
    """Typical reading interval around a run: the median spacing of the run
    and one neighbour on each side, spacings beyond the allowance left out."""
    n = len(t_ms)
    d = np.diff(np.asarray(t_ms[max(first - 1, 0):min(last + 1, n - 1) + 1], dtype=np.int64))
    if allowance is not None:
        d = d[d <= allowance]
    if len(d):
        return int(np.median(d))
    return max(step_ms, 0)


@checked(allowance=(int, None))
def _gaps(t_ms, allowance):
    """(total, longest) of the spacings beyond the allowance, whole seconds."""
    if allowance is None or len(t_ms) < 2:
        return 0, 0
    d = np.diff(np.asarray(t_ms, dtype=np.int64))
    over = d[d > allowance]
    if len(over) == 0:
        return 0, 0
    return round(float(over.sum()) / 1000.0), round(float(over.max()) / 1000.0)


@checked(first=int, last=int, step_ms=int, allowance=(int, None), upper_ms=(int, None))
def _run_figures(t_ms, first, last, step_ms, allowance, upper_ms):
    """`durationSeconds` (to one typical interval past the last reading,
    capped at upper_ms), `gapSeconds`, `longestGapSeconds`."""
    end = int(t_ms[last]) + _interval(t_ms, first, last, step_ms, allowance)
    if upper_ms is not None:
        end = min(end, upper_ms)
    gap, longest = _gaps(t_ms[first:last + 1], allowance)
    return {"durationSeconds": round(max(end - int(t_ms[first]), 0) / 1000.0), "gapSeconds": gap,
            "longestGapSeconds": longest}
