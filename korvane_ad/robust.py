"""Robust statistics of value samples.

NaN and infinite values are left out of every statistic: they mark missing
or unusable cells, not data. Each function returns a plain float.
"""

import numpy as np

from ._args import checked

# Scales a median absolute deviation to the standard deviation of a normal sample.
MAD_TO_SIGMA = 1.482602218505602

# Fallback for a sample whose median absolute deviation is 0 (a mostly constant
# series): scales a mean absolute deviation to a normal standard deviation.
MEAN_ABS_TO_SIGMA = 1.2533141373155001

DEFAULT_FLOOR_FRACTION = 0.01
DEFAULT_TAIL_FLOOR = 1e-06


def _finite(values):
    values = np.asarray(values, dtype=np.float64).ravel()
    return values[np.isfinite(values)]


def mad_sigma(values):
    """Robust sigma: the scaled median absolute deviation; 0.0 for no values."""
    values = _finite(values)
    if values.size == 0:
        return 0.0
    return MAD_TO_SIGMA * float(np.median(np.abs(values - np.median(values))))


@checked(floor_fraction=float)
def robust_center_scale(values, floor_fraction=DEFAULT_FLOOR_FRACTION):
    """(centre, scale) of a series: the median, and the robust sigma.

    When more than half of the values equal the median the robust sigma is 0;
    the mean absolute deviation then measures the rare departures instead.
    The scale is at least `floor_fraction` times the size of the centre. No
    values give (NaN, 0.0).
    """
    values = _finite(values)
    if values.size == 0:
        return float("nan"), 0.0
    center = float(np.median(values))
    spread = np.abs(values - center)
    scale = MAD_TO_SIGMA * float(np.median(spread))
    if scale == 0.0:
        scale = MEAN_ABS_TO_SIGMA * float(spread.mean())
    return center, max(scale, floor_fraction * abs(center))


def resolution(values):
    """Value step of a series: the smallest gap between two distinct values; 0.0
    when the series holds fewer than two distinct values."""
    gaps = np.diff(np.unique(_finite(values)))
    return float(gaps.min()) if gaps.size else 0.0


@checked(quantile=float, floor=float)
def tail_limit(values, quantile, floor=DEFAULT_TAIL_FLOOR):
    """Upper tail level: the `quantile` of the values (linear interpolation),
    not below `floor`; `floor` itself when there are no values."""
    if not 0.0 <= quantile <= 1.0:
        raise ValueError(f"quantile must be between 0 and 1, got {quantile}")
    values = _finite(values)
    if values.size == 0:
        return floor
    return max(float(np.quantile(values, quantile)), floor)
