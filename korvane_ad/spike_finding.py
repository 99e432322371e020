"""Spikes of a scored window: one or two report cells in a row whose
strongest per-tag deviation rises above the model's spike limit."""

import math

import numpy as np

from ._args import checked
from .model import nanmax_rows
from .series import runs

# Longest stretch, in cells, that still counts as a spike; anything longer is
# left to the alarm events.
SPIKE_MAX_CELLS = 2


def _short_runs(strongest, limit, counted):
    """Runs (start, end) of at most SPIKE_MAX_CELLS counted cells whose
    strongest deviation is above `limit`."""
    with np.errstate(invalid="ignore"):
        over = np.isfinite(strongest) & (strongest > limit) & counted
    return [(a, b) for a, b in runs(over) if b - a <= SPIKE_MAX_CELLS]


@checked(start_ms=int)
def find_spikes(model, scored, start_ms):
    """(peak cell, tag column, peak / spike limit) of every spike, ascending."""
    n = len(scored.fused)
    if n == 0 or not math.isfinite(model.spike_limit):
        return []
    limit = model.spike_limit
    strongest = nanmax_rows(scored.deviation, 1)
    cell_start = scored.t0 + scored.step * np.arange(n, dtype=np.int64)
    found = []
    for a, b in _short_runs(strongest, limit, cell_start >= start_ms):
        cell = a + int(np.argmax(strongest[a:b]))
        row = np.where(np.isnan(scored.deviation[cell]), -np.inf, scored.deviation[cell])
        found.append((cell, int(np.argmax(row)), float(strongest[cell] / limit)))
    return found


def spike_cells(model, deviation):
    """True at every cell of the grid that the spike test classifies as part
    of a spike: a stretch, short enough to be a spike, of cells where a tag's
    deviation is above the spike limit."""
    marked = np.zeros(len(deviation), dtype=bool)
    if len(deviation) == 0 or not math.isfinite(model.spike_limit):
        return marked
    for a, b in _short_runs(nanmax_rows(deviation, 1), model.spike_limit, True):
        marked[a:b] = True
    return marked
