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


@checked(start_ms=int)
def find_spikes(model, scored, start_ms):
    """(peak cell, tag column, peak / spike limit) of every spike, ascending."""
    n = len(scored.fused)
    if n == 0 or not math.isfinite(model.spike_limit):
        return []
    limit = model.spike_limit
    strongest = nanmax_rows(scored.deviation, 1)
    cell_start = scored.t0 + scored.step * np.arange(n, dtype=np.int64)
    with np.errstate(invalid="ignore"):
        over = np.isfinite(strongest) & (strongest > limit) & (cell_start >= start_ms)
    found = []
    for a, b in runs(over):
        if b - a > SPIKE_MAX_CELLS:
            continue
        cell = a + int(np.argmax(strongest[a:b]))
        row = np.where(np.isnan(scored.deviation[cell]), -np.inf, scored.deviation[cell])
        found.append((cell, int(np.argmax(row)), float(strongest[cell] / limit)))
    return found
