"""States of the reference model of an artifact, and how far the data since
the reference was trained has moved away from it."""

import numpy as np

from . import budget
from ._args import checked

INITIAL = "initial"
PROMOTED = "promoted"
HELD = "held"


@checked(series=dict, old_cut=int, new_cut=int)
def recent_shift(model, series, old_cut, new_cut):
    """(share,) of the cells in [`old_cut`, `new_cut`) whose fused evidence
    under `model` exceeds its threshold; None when no sample lies there.

    The cells are scored after `base_window` cells of context, so the rolling
    baselines are settled; at most the cell budget of the model's tags is
    scored, the latest cells when the span is longer.
    """
    inside = [s.t_ms[(s.t_ms >= old_cut) & (s.t_ms < new_cut)] for name, s in series.items()
              if name in model.local and len(s)]
    inside = [t for t in inside if len(t)]
    if not inside:
        return None
    step = model.step
    first = min(int(t[0]) for t in inside)
    last = max(int(t[-1]) for t in inside)
    cap = budget.cell_cap(len(model.names))
    first = max(first, last - (cap - model.base_window - 1) * step)
    t0 = model.t0 + (first - model.base_window * step - model.t0) // step * step
    kept = {name: s for name, s in series.items() if name in model.local}
    aligned = model.align(budget.since(kept, t0), t0=t0, t1=last)
    fused = model.score_aligned(aligned).fused
    cells = fused[(first - t0) // step:]
    cells = cells[np.isfinite(cells)]
    if cells.size == 0:
        return (0.0,)
    return (float(np.count_nonzero(cells > model.threshold)) / cells.size,)
