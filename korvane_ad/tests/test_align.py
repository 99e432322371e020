import math

import numpy as np
import pytest

from korvane_ad.align import build
from korvane_ad.series import TagSeries

NAN = math.nan


def tag(name, t, v):
    return TagSeries(name, np.asarray(t, dtype=np.int64), np.asarray(v, dtype=np.float64))


@pytest.mark.parametrize("t, v, hold, X, fresh", [
    # the last sample of a cell stands for it; samples after t1 are ignored
    ([0, 5, 10, 40, 55], [1, 2, 3, 4, 5], 0, [2, 3, NAN, NAN, 4], [1, 1, 0, 0, 1]),
    # a value is held for at most `hold` cells, not fresh, then empty
    ([0, 30], [1, 2], 1, [1, 1, NAN, 2, 2], [1, 0, 0, 1, 0]),
    ([0], [1], 10, [1, 1, 1, 1, 1], [1, 0, 0, 0, 0]),
    # a sample before the grid seeds the held value
    ([-15, -5], [7, 8], 2, [8, 8, NAN, NAN, NAN], [0, 0, 0, 0, 0]),
    ([-25], [7], 2, [NAN] * 5, [0] * 5),
    # a non-finite sample is no reading
    ([0, 10, 12], [1, 2, NAN], 0, [1, 2, NAN, NAN, NAN], [1, 1, 0, 0, 0]),
])
def test_one_column(t, v, hold, X, fresh):
    grid = build({"a": tag("a", t, v)}, ["a"], 0, 40, 10, {"a": hold})
    assert (grid.t0, grid.step, grid.n) == (0, 10, 5)
    np.testing.assert_array_equal(grid.X[:, 0], X)
    np.testing.assert_array_equal(grid.fresh[:, 0], np.array(fresh, dtype=bool))


def test_columns_follow_names():
    history = {"b": tag("b", [100, 110], [5, 6]), "a": tag("a", [100], [1])}
    grid = build(history, ["a", "b", "missing"], 100, 119, 10)
    assert grid.X.shape == grid.fresh.shape == (2, 3) and grid.X.dtype == np.float64
    np.testing.assert_array_equal(grid.X, [[1, 5, NAN], [NAN, 6, NAN]])
    assert build(history, ["a"], 100, 99, 10).n == 0
    with pytest.raises(ValueError):
        build(history, ["a"], 0, 10, 0)
