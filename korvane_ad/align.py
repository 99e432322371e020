"""Tags of a history placed on one common time grid.

Cell i of a grid stands for the instant `t0` + i * `step` and covers the
samples from that instant up to the next cell's. A cell takes the last
sample that falls in it; a cell without one holds the value before it for a
limited number of cells, marked as not fresh, and is empty (NaN) after that.
"""

from dataclasses import dataclass

import numpy as np

from ._args import checked


@dataclass
class Aligned:
    """`X`: one row per cell, one column per tag, NaN where the tag has no
    reading; `fresh`: true where the reading was sampled in that very cell."""

    t0: int
    step: int
    n: int
    X: np.ndarray
    fresh: np.ndarray


def cell_representatives(cells, values):
    """Positions of the last sample of each cell, ascending.

    `values` is not consulted: the latest sample stands for its cell whatever
    it holds. Time-ordered input (non-decreasing cells) is answered in one
    pass; any other order through a sort.
    """
    cells = np.asarray(cells, dtype=np.int64)
    n = len(cells)
    if n == 0:
        return np.empty(0, dtype=np.int64)
    if np.all(cells[1:] >= cells[:-1]):
        return np.append(np.flatnonzero(cells[1:] != cells[:-1]), n - 1)
    _, first_from_end = np.unique(cells[::-1], return_index=True)
    return np.sort(n - 1 - first_from_end)


def _column(t_ms, v, t0, step, n, hold):
    """One tag's cells: values, freshness."""
    usable = np.isfinite(v)
    t_ms, v = t_ms[usable], v[usable]
    cells = (t_ms - t0) // step
    inside = cells < n
    cells, v = cells[inside], v[inside]
    keep = cell_representatives(cells, v)
    cells, v = cells[keep], v[keep]

    values = np.full(n, np.nan)
    fresh = np.zeros(n, dtype=bool)
    now = cells >= 0
    values[cells[now]] = v[now]
    fresh[cells[now]] = True
    if hold <= 0:
        return values, fresh

    # Cell each value was last sampled in; a sample before the grid seeds it.
    # Cells with no sample behind them start from a source too old to hold.
    source = np.where(fresh, np.arange(n), -(hold + 1))
    before = ~now
    if before.any():
        source[0] = max(source[0], int(cells[before].max()))
        values_before = v[before][np.argmax(cells[before])]
    np.maximum.accumulate(source, out=source)
    age = np.arange(n) - source
    held = ~fresh & (age <= hold)
    inside_grid = held & (source >= 0)
    values[inside_grid] = values[source[inside_grid]]
    if before.any():
        values[held & (source < 0)] = values_before
    return values, fresh


@checked(series=dict, names=list, t0=int, t1=int, step=int, hold=(dict, None))
def build(series, names, t0, t1, step, hold=None):
    """Grid of the tags `names` (in that column order) from `t0` to `t1`.

    `hold` maps a tag to the number of cells its last value may be held
    without a new sample (0 when not given). A tag missing from `series`
    gives an empty column.
    """
    if step <= 0:
        raise ValueError(f"step must be positive, got {step}")
    hold = hold or {}
    n = max(0, (t1 - t0) // step + 1)
    X = np.full((n, len(names)), np.nan)
    fresh = np.zeros((n, len(names)), dtype=bool)
    for j, name in enumerate(names):
        s = series.get(name)
        if s is not None and len(s):
            X[:, j], fresh[:, j] = _column(s.t_ms, s.v, t0, step, n, int(hold.get(name, 0)))
    return Aligned(t0, step, n, X, fresh)
