import dataclasses
import math

import numpy as np
import pytest

from korvane_ad import robust, severity, temporal
from korvane_ad.local import COMPONENTS, LocalModel
from korvane_ad.severity import LevelMoments, PredictiveTag

NAN = math.nan


def local_model(**fields):
    values = dict(center=0.0, scale=1.0, resid_scale=1.0, step_scale=1.0, std_ref=0.5,
                  var_spread=0.3, spike_scale=1.0, provisional_scale=1.0, base_window=4,
                  short_window=3)
    values.update(fields)
    return LocalModel(**values)


def history(n=3000, seed=3):
    """An AR(1) process around 20 with lag-1 coefficient 0.8."""
    rng = np.random.default_rng(seed)
    noise = rng.normal(scale=0.5, size=n)
    x = np.empty(n)
    x[0] = 20.0
    for i in range(1, n):
        x[i] = 20.0 + 0.8 * (x[i - 1] - 20.0) + noise[i]
    return x


def assert_same(a, b):
    np.testing.assert_array_equal(np.asarray(a), np.asarray(b))


# --- level moments ---------------------------------------------------------

@pytest.mark.parametrize("x, level_scale, mean, scale", [
    ([3.0] * 10, 2.0, 3.0, 0.2),
    ([3.0] * 10, 0.0, 3.0, 1e-12),
    ([1.0, 3.0], 1.0, 2.0, 1.0),
    ([1.0, 3.0], 50, 2.0, 5.0),
    ([1.0, NAN, 3.0], 1.0, NAN, NAN),
    # Cells before the first value are not part of the history.
    ([NAN, NAN, 1.0, 3.0], 1.0, 2.0, 1.0),
])
def test_level_moments_fit(x, level_scale, mean, scale):
    m = LevelMoments.fit(np.array(x), level_scale)
    assert m.mean == pytest.approx(mean, nan_ok=True)
    assert m.scale == pytest.approx(scale, nan_ok=True)


def test_level_moments_are_frozen_and_hashable():
    m = LevelMoments(1.0, 2.0)
    assert m == LevelMoments(mean=1.0, scale=2.0) and hash(m) == hash(LevelMoments(1.0, 2.0))
    with pytest.raises(dataclasses.FrozenInstanceError):
        m.mean = 3.0
    with pytest.raises(TypeError, match="level_scale"):
        LevelMoments.fit([1.0, 2.0], "1")


# --- predictive tags -------------------------------------------------------

@pytest.mark.parametrize("x, fit_mean, coefficient, intercept, first_innovation", [
    ([5.0], 5.0, 0.0, 5.0, 0.0),
    ([1.0, 2.0, 3.0, 4.0], 2.5, 1.0, 1.0, -2.5),
    ([0.0, 0.0, 1.0, -1.0], 0.0, -1.0, 1 / 3, -1 / 3),
    ([2.0, 2.0, 2.0, 8.0], 3.5, 0.0, 4.0, -2.0),
])
def test_from_fit_one_step_predictor(x, fit_mean, coefficient, intercept, first_innovation):
    p = PredictiveTag.from_fit(local_model(), np.array(x), ("level",))
    assert (p.fit_mean, p.coefficient) == (pytest.approx(fit_mean), pytest.approx(coefficient))
    assert p.intercept == pytest.approx(intercept)
    assert p.innovations(np.array(x))[0] == pytest.approx(first_innovation)


def test_from_fit_scales_leave_out_the_first_innovation(monkeypatch):
    seen = []
    monkeypatch.setattr(severity, "mad_sigma", lambda v: seen.append(v.copy()) or 0.0)
    p = PredictiveTag.from_fit(local_model(scale=3.0), np.array([1.0, 2.0, 3.0, 4.0]), ())
    assert_same(seen[0], [0.0, 0.0, 0.0])
    assert p.resid_scale == pytest.approx(0.3)


def test_from_fit_learns_an_autoregressive_tag():
    x = history()
    local = LocalModel.fit(x, 60, 12)
    p = PredictiveTag.from_fit(local, x, COMPONENTS)
    assert p.coefficient == pytest.approx(0.8, abs=0.05)
    assert p.intercept / (1 - p.coefficient) == pytest.approx(20.0, abs=0.2)
    assert p.resid_scale == pytest.approx(0.5, rel=0.1)
    assert p.std_ref > 0.5 and p.var_spread >= 0.15


def test_from_fit_keeps_deviation_scales_without_variance():
    local = local_model(norm={"level": 2.0}, extra_windows=(9,))
    p = PredictiveTag.from_fit(local, history(200), ("level", "dev"))
    assert (p.std_ref, p.var_spread) == (local.std_ref, local.var_spread)
    assert p.norm == {"level": 2.0} and p.norm is not local.norm
    p.norm["level"] = 5.0
    assert local.norm == {"level": 2.0}
    short = PredictiveTag.from_fit(local_model(short_window=10), history(10), ("variance",))
    assert short.std_ref == 0.001


def test_from_fit_on_a_history_that_begins_with_a_gap():
    x = history(500)
    p = PredictiveTag.from_fit(local_model(), np.r_[np.full(50, NAN), x], COMPONENTS)
    assert p == PredictiveTag.from_fit(local_model(), x, COMPONENTS)


@pytest.mark.parametrize("local, use, error, match", [
    (PredictiveTag(*[1.0] * 8, 4, 3), ("level",), TypeError, "fit_mean"),
    (local_model(), ["variance"], TypeError, "use must be tuple, not list"),
    (local_model(), None, TypeError, "use"),
    ({"center": 0.0}, ("level",), TypeError, ""),
])
def test_from_fit_refusals(local, use, error, match):
    with pytest.raises(error, match=match):
        PredictiveTag.from_fit(local, np.arange(5.0), use)


def test_innovations_and_predictive_deviation():
    p = PredictiveTag(*[1.0] * 2, 2.0, *[1.0] * 5, 4, 3, fit_mean=10.0, intercept=10.0)
    assert p.innovations(np.array([])).shape == (0,)
    assert_same(p.innovations(np.array([12.0, 9.0])), [2.0, -1.0])
    p.coefficient, p.intercept = 0.5, 1.0
    assert_same(p.local_deviation(np.array([7.0, 4.0])), [(7.0 - 6.0) / 2, (4.0 - 4.5) / 2])


def test_inherited_scores_run_on_the_predictive_deviation():
    x = history(600)
    p = PredictiveTag.from_fit(LocalModel.fit(x, 60, 12), x, COMPONENTS)
    assert_same(p.components(x, ("dev",))["dev"], np.abs(p.innovations(x)) / p.resid_scale)
    p.cusum_k, p.cusum_memory = 1.0, 50
    assert_same(p.sequential(x), temporal.window_cusum(p.local_deviation(x), 1.0, 50))


# --- predictive tag scoring ------------------------------------------------

def test_calibrate_components_writes_only_the_used_names():
    x = history(800)
    p = PredictiveTag.from_fit(LocalModel.fit(x, 60, 12), x, COMPONENTS)
    p.norm.update(dev=9.0, spike=4.0)
    p.calibrate_components(x, slice(100, 700), 0.99, ("level",))
    assert p.norm["dev"] == 9.0 and p.norm["spike"] == 4.0
    level = p.components(x, ("level",))["level"]
    assert p.norm["level"] == robust.tail_limit(level[100:700], 0.99, floor=1e-6)
    assert_same(p.contributions(x, ("level",))["level"], level / p.norm["level"])


@pytest.mark.parametrize("kwargs, match", [
    ({"healthy": range(0, 10)}, "healthy must be slice, not range"),
    ({"healthy": [1, 2]}, "healthy"),
    ({"use": ["level"]}, "use must be tuple"),
    ({"quantile": "0.9", "healthy": None}, "quantile"),
])
def test_calibrate_components_refusals(kwargs, match):
    args = dict(x=np.zeros(10), healthy=slice(None), quantile=0.99, use=("level",)) | kwargs
    p = PredictiveTag(*[1.0] * 8, 4, 3)
    with pytest.raises(TypeError, match=match):
        p.calibrate_components(**args)
    assert p.norm == {}


def test_contributions_divide_the_components_in_their_own_order():
    x = history(300)
    p = PredictiveTag.from_fit(LocalModel.fit(x, 60, 12), x, COMPONENTS)
    p.norm["dev"] = 2.0
    raw = p.components(x, ("dev", "level"))
    parts = p.contributions(x, ("dev", "level"))
    assert list(parts) == ["level", "dev"]
    assert_same(parts["dev"], raw["dev"] / 2.0)
    assert_same(parts["level"], raw["level"])
    assert p.contributions(x, ()) == {}
    with pytest.raises(IndexError):
        p.cumulative_score(x, LevelMoments(20.0, 1.0), 0.99, ())


@pytest.fixture
def scored(monkeypatch):
    """A predictive tag whose fused score is 4 at every cell where x has a
    value, with the CUSUM input recorded."""
    p = PredictiveTag(*[1.0] * 8, 4, 3)
    monkeypatch.setattr(p, "score", lambda x, use: np.where(np.isnan(x), NAN, 4.0), raising=False)
    seen = []
    real = severity.window_cusum
    monkeypatch.setattr(severity, "window_cusum",
                        lambda dev, k, memory: seen.append((dev.copy(), k, memory)) or real(dev, k, memory))
    return p, seen


def test_cumulative_score_combines_score_level_and_cusum(scored):
    p, seen = scored
    limit = 2.5758293035489004
    x = np.array([10.0, 10.0 + limit, NAN, 10.0 - 4 * limit])
    out = p.cumulative_score(x, LevelMoments(10.0, 1.0), 0.99, ("level",))
    level = np.array([0.0, 1.0, 0.0, -4.0])
    cusum = temporal.window_cusum(level, 1.0, 4)
    dev, k, memory = seen[0]
    np.testing.assert_allclose(dev, level, atol=1e-12)
    assert (k, memory) == (1.0, 4)
    expected = np.sqrt(4.0 * np.abs(level) * (1 + cusum))
    expected[2] = NAN
    np.testing.assert_allclose(out, expected, atol=1e-12)
    assert out[0] == 0.0


def test_cumulative_score_with_quantile_one_is_zero(scored):
    p, _ = scored
    out = p.cumulative_score(np.array([1.0, 50.0, NAN]), LevelMoments(0.0, 1.0), 1, ("level",))
    assert_same(out, [0.0, 0.0, NAN])


def test_cumulative_score_leaves_record_and_input_alone():
    x = history(500)
    p = PredictiveTag.from_fit(LocalModel.fit(x, 60, 12), x, COMPONENTS)
    p.calibrate_components(x, slice(None), 0.99, COMPONENTS)
    before, window = dataclasses.replace(p, norm=dict(p.norm)), x.copy()
    out = p.cumulative_score(window, LevelMoments.fit(x, 1.0), 0.99, COMPONENTS)
    assert p == before
    assert_same(window, x)
    assert out.shape == x.shape and np.isfinite(out[20:]).all()


def test_severity_grows_with_a_lasting_departure():
    x = history(4000)
    train, window = x[:3000], x[3000:].copy()
    local = LocalModel.fit(train, 60, 12)
    p = PredictiveTag.from_fit(local, train, COMPONENTS)
    p.calibrate_components(train, slice(100, None), 0.99, COMPONENTS)
    moments = LevelMoments.fit(train, 1.0)
    window[500:] += 6.0
    out = p.cumulative_score(window, moments, 0.99, COMPONENTS)
    assert np.nanmedian(out[:450]) < 1.0
    assert np.nanmedian(out[500:510]) > 2.0


def test_history_that_begins_with_a_gap_keeps_the_severity_finite():
    x = history(3000)
    gappy = np.r_[np.full(300, NAN), x]
    local = LocalModel.fit(gappy, 60, 12)
    filled = temporal.ffill(gappy)
    p = PredictiveTag.from_fit(local, filled, COMPONENTS)
    p.calibrate_components(gappy, slice(None), 0.99, COMPONENTS)
    out = p.cumulative_score(gappy, LevelMoments.fit(filled, 1.0), 0.99, COMPONENTS)
    assert np.isfinite(out[310:]).all()
