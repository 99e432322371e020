import math

import numpy as np
import pytest

from korvane_ad.robust import mad_sigma, resolution, robust_center_scale, tail_limit


def test_mad_sigma_matches_a_normal_sigma_and_ignores_outliers_and_gaps():
    x = np.random.default_rng(1).normal(5.0, 2.0, 20001)
    x[::100] = 1e6
    x[1::100] = np.nan
    assert mad_sigma(x) == pytest.approx(2.0, rel=0.05)


@pytest.mark.parametrize("values", [np.array([]), np.full(4, np.nan), np.full(7, 3.25), np.array([np.inf, -np.inf])])
def test_mad_sigma_of_no_spread_is_exactly_zero(values):
    result = mad_sigma(values)
    assert result == 0.0 and type(result) is float


@pytest.mark.parametrize(
    "values, center, scale",
    [
        ([1.0, 2.0, 3.0, 4.0, 100.0], 3.0, 1.482602218505602),
        ([5.0] * 8 + [7.0, 9.0], 5.0, 1.2533141373155001 * 0.6),
        ([0.0, 0.0, 0.0], 0.0, 0.0),
        ([100.0] * 5, 100.0, 1.0),
    ],
)
def test_robust_center_scale(values, center, scale):
    c, s = robust_center_scale(np.array(values))
    assert c == pytest.approx(center) and s == pytest.approx(scale)


def test_robust_center_scale_floor_fraction_and_empty_input():
    assert robust_center_scale(np.full(5, 100.0), floor_fraction=0.02)[1] == pytest.approx(2.0)
    c, s = robust_center_scale(np.array([np.nan]))
    assert math.isnan(c) and s == 0.0
    with pytest.raises(TypeError, match="floor_fraction"):
        robust_center_scale(np.ones(3), floor_fraction="0.02")


@pytest.mark.parametrize(
    "values, step",
    [([1.0, 1.5, 2.5, 1.0, np.nan], 0.5), ([3.0, 3.0], 0.0), ([], 0.0), ([0.0, 0.25, np.inf], 0.25)],
)
def test_resolution(values, step):
    assert resolution(np.array(values)) == step


@pytest.mark.parametrize(
    "values, quantile, kwargs, expected",
    [
        (np.arange(101.0), 0.95, {}, 95.0),
        (np.arange(101.0), 0.955, {}, 95.5),
        (np.array([[1.0, np.nan], [3.0, 2.0]]), 0.5, {}, 2.0),
        (np.zeros(10), 0.99, {"floor": 1e-06}, 1e-06),
        (np.array([]), 0.99, {"floor": 0.5}, 0.5),
        (np.full(3, np.nan), 0.9, {}, 1e-06),
        (np.array([1.0, np.inf, np.nan]), 1.0, {}, 1.0),
        (np.array([4.0]), 1, {"floor": 3}, 4.0),
    ],
)
def test_tail_limit(values, quantile, kwargs, expected):
    result = tail_limit(values, quantile, **kwargs)
    assert result == pytest.approx(expected) and type(result) is float


def test_tail_limit_refuses_bad_quantiles():
    with pytest.raises(ValueError, match="quantile"):
        tail_limit(np.ones(3), 1.5)
    with pytest.raises(TypeError, match="quantile"):
        tail_limit(np.ones(3), None)
