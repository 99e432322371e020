import numpy as np
import pytest
from training_doubles import history

from korvane_ad import pipeline
from korvane_ad.pipeline import IMPLAUSIBLE_SIGMAS, drop_implausible

F, G = 100.0, -100.0


@pytest.fixture
def unit_scale(monkeypatch):
    """Robust spread 1 and no resolution: a sample is far beyond 31.62."""
    monkeypatch.setattr(pipeline, "mad_sigma", lambda v: 1.0)
    monkeypatch.setattr(pipeline, "resolution", lambda v: 0.0)


@pytest.mark.parametrize("values, keep_dwelt, removed", [
    ([0, 0, 0, F, 0, 0, 0], False, [3]),
    ([0, 0, 0, F, F, 0, 0], False, [3, 4]),
    ([0, 0, 0, F, F, F, 0, 0], False, []),
    ([F, F, 0, G, G, 0, F, 0, 0, 0], False, [0, 1, 3, 4, 6]),          # exactly half: removed
    ([F, F, 0, G, G, 0, F, G, 0, 0], False, []),                       # one more than half: all kept
    ([0, 0, IMPLAUSIBLE_SIGMAS, 0, 0], False, []),                     # at reach: not far
    ([0, 0, F, F, F, 0, 0, 0, 0, 0, 0, F + 20, 0], True, []),          # near a dwelt level: kept
    ([0, 0, F, F, F, 0, 0, 0, 0, 0, 0, F + 20, 0], False, [11]),
    ([0, 0, F, F, F, 0, 0, 0, 0, 0, 0, 2 * F, 0, G], True, [11, 13]),  # farther than reach from every level
    ([0, 0, np.nan, F, 0], False, []),                                 # NaN median: nothing is far
    ([0, F], False, []),
])
def test_screening_table(unit_scale, values, keep_dwelt, removed):
    series = history({"a": values, "b": [1.0, 2.0, 3.0]})
    out, total = drop_implausible(series, keep_dwelt)
    assert list(out) == ["a", "b"] and out["b"] is series["b"] and total == len(removed)
    kept = np.setdiff1d(np.arange(len(values)), removed)
    if not removed:
        assert out["a"] is series["a"]
    else:
        assert out["a"].t_ms.tolist() == series["a"].t_ms[kept].tolist()
        np.testing.assert_array_equal(out["a"].v, np.asarray(values)[kept])
        assert len(series["a"]) == len(values)


def test_zero_spread_falls_back_to_a_relative_floor(monkeypatch):
    monkeypatch.setattr(pipeline, "mad_sigma", lambda v: 0.0)
    monkeypatch.setattr(pipeline, "resolution", lambda v: 0.0)
    out, total = drop_implausible(history({"a": [5.0] * 9 + [5.001]}))
    assert total == 1 and len(out["a"]) == 9


def test_real_spread_keeps_noise_and_drops_a_spike():
    v = np.random.default_rng(3).normal(size=500)
    v[200] = 80.0
    out, total = drop_implausible(history({"a": v}))
    assert total == 1 and 80.0 not in out["a"].v


def test_refusals_and_empty():
    assert drop_implausible({}) == ({}, 0)
    with pytest.raises(TypeError, match="history"):
        drop_implausible([])
