"""Trailing-window statistics of cell series.

Every series is a one-dimensional float64 array with one value per grid cell
and NaN for a cell without a value; every window is a count of cells and
ends at (includes) the cell it belongs to, so no result looks ahead. Before
a full window has been seen the cells available so far are used.

All functions are O(n) in time for the windows the analysis uses and keep
only a few arrays as long as the series: no n-by-window matrix is built.
"""

import numpy as np
from scipy import ndimage

from ._args import checked


def _series(name, x):
    x = np.asarray(x, dtype=np.float64)
    if x.ndim != 1:
        raise ValueError(f"{name} must be a one-dimensional series, got {x.ndim} dimensions")
    return x


def _positive(name, value):
    if value < 1:
        raise ValueError(f"{name} must be at least 1, got {value}")
    return value


def _trailing_origin(size):
    """Filter origin that makes a window of `size` cells end at its own cell."""
    return (size - 1) // 2


def _trailing_sum(a, window):
    """Sum of the last `window` entries of `a` up to and including each one."""
    total = np.concatenate(([0.0], np.cumsum(a)))
    head = min(window, len(a))
    out = np.empty(len(a))
    out[:head] = total[1 : head + 1]
    out[head:] = total[head + 1 :] - total[1 : len(a) - head + 1]
    return out


def _trailing_moments(x, window, with_std):
    """Mean (and population standard deviation) of the finite values among the
    last `window` cells; NaN where the window holds none."""
    present = np.isfinite(x)
    count = _trailing_sum(present.astype(np.float64), window)
    # Centring on the overall mean keeps the running sums small, so the
    # difference of two running sums loses little precision.
    offset = x[present].mean() if present.any() else 0.0
    centred = np.where(present, x - offset, 0.0)
    none = count == 0
    count[none] = np.nan
    mean = _trailing_sum(centred, window) / count
    if not with_std:
        return mean + offset
    var = _trailing_sum(centred * centred, window) / count - mean * mean
    np.maximum(var, 0.0, out=var, where=~none)
    return mean + offset, np.sqrt(var)


def ffill(x):
    """Copy of `x` with each NaN replaced by the last earlier value; leading NaN stay."""
    x = _series("x", x)
    source = np.where(np.isnan(x), 0, np.arange(len(x)))
    np.maximum.accumulate(source, out=source)
    return x[source]


@checked(window=int)
def baseline(x, window):
    """Trailing mean of the last `window` cells at each cell, NaN cells left out."""
    return _trailing_moments(_series("x", x), _positive("window", window), with_std=False)


@checked(window=int)
def causal_mean_std(z, window):
    """(mean, population standard deviation) of the last `window` cells at each
    cell, from that cell and the ones before it; NaN and infinite cells are
    left out, and a window without a value gives NaN."""
    return _trailing_moments(_series("z", z), _positive("window", window), with_std=True)


@checked(k=float, memory=int)
def window_cusum(dev, k, memory):
    """Two-sided CUSUM of `dev` with allowance `k` that remembers `memory` cells.

    At each cell: the largest sum of (dev - k), or of (-dev - k), over the runs
    of at most `memory` cells ending there, and 0 when every such sum is
    negative. The result is never negative; a memory of 0 gives 0 everywhere.
    NaN and infinite cells add nothing and read NaN; a NaN `k` gives NaN.
    """
    dev = _series("dev", dev)
    if memory < 0:
        raise ValueError(f"memory must be 0 or more, got {memory}")
    present = np.isfinite(dev)
    if np.isnan(k):
        return np.full(len(dev), np.nan)
    step = np.where(present, dev, 0.0)
    size = min(memory, len(dev)) + 1
    origin = _trailing_origin(size)
    # Windowed Page CUSUM = running sum minus its lowest value over the window.
    up = np.concatenate(([0.0], np.cumsum(np.where(present, step - k, 0.0))))
    out = up - ndimage.minimum_filter1d(up, size, origin=origin, mode="constant", cval=np.inf)
    down = np.concatenate(([0.0], np.cumsum(np.where(present, step + k, 0.0))))
    down = ndimage.maximum_filter1d(down, size, origin=origin, mode="constant", cval=-np.inf) - down
    np.maximum(out, down, out=out)
    out = out[1:]
    out[~present] = np.nan
    return out


@checked(k=int, n=int)
def kth_of_last_n(x, k, n):
    """k-th largest of the last `n` values at each cell.

    NaN counts as missing: a cell whose window holds fewer than `k` values
    reads NaN, as do the first k - 1 cells.
    """
    x = _series("x", x)
    _positive("n", n)
    if not 1 <= k <= n:
        raise ValueError(f"k must be between 1 and n ({n}), got {k}")
    missing = np.isnan(x)
    ranked = np.where(missing, -np.inf, x)
    out = ndimage.rank_filter(ranked, rank=-k, size=n, origin=_trailing_origin(n), mode="constant", cval=-np.inf)
    out[_trailing_sum((~missing).astype(np.float64), n) < k] = np.nan
    return out
