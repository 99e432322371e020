import dataclasses
import math

import numpy as np
import pytest

from korvane_ad import local, robust, temporal
from korvane_ad.local import COMPONENTS, LocalModel, _neighbour_median

NAN = math.nan


def model(**fields):
    """A record with simple scales, built directly."""
    values = dict(center=0.0, scale=1.0, resid_scale=1.0, step_scale=1.0, std_ref=1.0,
                  var_spread=1.0, spike_scale=1.0, provisional_scale=1.0, base_window=4,
                  short_window=4)
    values.update(fields)
    return LocalModel(**values)


def history(n=4000, seed=1):
    rng = np.random.default_rng(seed)
    return 50.0 + np.cumsum(rng.normal(scale=0.05, size=n)) + rng.normal(scale=0.5, size=n)


def assert_same(a, b):
    np.testing.assert_array_equal(np.asarray(a), np.asarray(b))


# --- neighbour median ------------------------------------------------------

def test_neighbour_median_of_one_to_eight():
    assert_same(_neighbour_median(np.arange(1.0, 9.0)), [NAN] * 5 + [3.5, 4.5, NAN])


def test_neighbour_median_in_blocks_equals_one_pass(monkeypatch):
    rng = np.random.default_rng(0)
    v = rng.normal(size=200_000)
    v[rng.integers(0, v.size, 50)] = NAN
    blocked = _neighbour_median(v)
    monkeypatch.setattr(local, "SPIKE_CHUNK", v.size)
    assert_same(blocked, _neighbour_median(v))
    for i in (5, 65_535, 65_536, 131_072, 199_998):
        expected = np.median(np.r_[v[i - 5:i], v[i + 1]])
        assert blocked[i] == expected or (np.isnan(blocked[i]) and np.isnan(expected))


def test_neighbour_median_of_empty_array_is_refused():
    with pytest.raises(ValueError):
        _neighbour_median(np.array([]))


# --- fitting ---------------------------------------------------------------

@pytest.mark.parametrize("level", [3.0, 0.0])
def test_fit_of_constant_series_takes_the_floors_and_is_flat(level):
    x = np.full(500, level)
    m = LocalModel.fit(x, 60, 12)
    floor = max(0.1 * robust.robust_center_scale(x)[1], 1e-12)
    assert m.resid_scale == floor and m.step_scale == floor
    assert m.flat is True
    assert (m.norm, m.cusum_k, m.cusum_memory) == ({}, 0.0, 0)


def test_fit_of_noisy_history_gives_sane_scales():
    x = history()
    m = LocalModel.fit(x, 60, 12, extra_windows=(240,))
    assert m.center == pytest.approx(np.median(x), rel=1e-9)
    # White noise of sigma 0.5 dominates the residual and the steps.
    assert m.resid_scale == pytest.approx(0.5, rel=0.15)
    assert m.step_scale == pytest.approx(0.5 * math.sqrt(2), rel=0.15)
    assert m.std_ref > 0.5 and m.var_spread >= 0.15 and not m.flat
    assert (m.base_window, m.short_window, m.extra_windows) == (60, 12, (240,))


def test_fit_takes_the_first_candidate_when_it_is_nan(monkeypatch):
    monkeypatch.setattr(local, "mad_sigma", lambda values: NAN)
    m = LocalModel.fit(history(300), 20, 5)
    for name in ("resid_scale", "step_scale", "provisional_scale", "spike_scale", "var_spread"):
        assert math.isnan(getattr(m, name)), name


def test_spike_scale_from_observed_series():
    x = history(600)
    dx = np.diff(x)
    expected = max(robust.mad_sigma(dx), 0.5 * np.mean(np.abs(dx)), 1e-12)
    for observed in (None, x[:1]):
        assert LocalModel.fit(x, 30, 8, observed=observed).spike_scale == pytest.approx(expected)
    # A gap makes the mean-absolute candidate NaN, so it drops out.
    observed = x.copy()
    observed[100] = NAN
    gappy = LocalModel.fit(x, 30, 8, observed=observed)
    assert gappy.spike_scale == pytest.approx(max(robust.mad_sigma(np.diff(observed)), 1e-12))


def test_provisional_floor_steps_floor_the_provisional_scale(monkeypatch):
    monkeypatch.setattr(local, "resolution", lambda values: 0.5)
    assert LocalModel.fit(np.zeros(200), 20, 5, provisional_floor_steps=2.0).provisional_scale == 1.0
    assert LocalModel.fit(np.zeros(200), 20, 5).provisional_scale == 1e-12


@pytest.mark.parametrize("std, short_window, expected", [
    ([0.1, 0.2, 0.3, 0.4], 4, 0.25),          # no more values than the window: all of them
    ([9, 9, 9, 9, 0.5, 0.7], 4, 0.6),          # warm-up values left out
    ([0.0, 0.0, 0.0, 0.0, 0.0], 2, 0.001),     # floor
    ([1.0, 1.0, NAN, 1.0], 2, NAN),            # plain median: NaN stays
])
def test_std_ref_is_the_median_of_the_settled_spread(monkeypatch, std, short_window, expected):
    std = np.array(std, dtype=float)
    monkeypatch.setattr(local, "causal_mean_std", lambda z, w: (np.zeros_like(z), std))
    m = LocalModel.fit(np.arange(float(len(std))), 2, short_window)
    assert m.std_ref == pytest.approx(expected, nan_ok=True)


def test_fit_on_a_subclass_returns_the_subclass():
    class Derived(LocalModel):
        pass

    assert type(Derived.fit(history(200), 20, 5)) is Derived


@pytest.mark.parametrize("kwargs, name", [
    ({"extra_windows": [120]}, "extra_windows"),
    ({"extra_windows": type("T", (tuple,), {})((120,))}, "extra_windows"),
    ({"base_window": "60"}, "base_window"),
    ({"short_window": None}, "short_window"),
    ({"provisional_floor_steps": "2"}, "provisional_floor_steps"),
])
def test_fit_refuses_wrong_argument_types(kwargs, name):
    args = dict(x=history(100), base_window=20, short_window=5) | kwargs
    with pytest.raises(TypeError, match=name):
        LocalModel.fit(**args)


def test_fit_truncates_windows_toward_zero():
    m = LocalModel.fit(history(200), 20.9, 5.5)
    assert (m.base_window, m.short_window) == (20, 5)


def test_history_that_begins_with_a_gap_fits_as_from_its_first_value():
    x = history(3000)
    gappy = np.r_[np.full(400, NAN), x]
    m = LocalModel.fit(gappy, 60, 12)
    assert m == LocalModel.fit(x, 60, 12)
    m.calibrate(gappy, slice(None), 0.99)
    s = m.score(gappy)
    # The step and the k-of-n confirmation need a few values after the gap.
    assert np.isnan(s[:400]).all() and np.isfinite(s[405:]).all()


# --- components ------------------------------------------------------------

class CountingModel(LocalModel):
    deviations = 0

    def local_deviation(self, filled):
        type(self).deviations += 1
        return super().local_deviation(filled)


@pytest.mark.parametrize("use, extra, names, deviations", [
    (("level",), (), ["level"], 0),
    ((), (), [], 0),
    (("spike",), (), [], 0),
    (("shift",), (), ["shift"], 1),
    (None, (120, 480), ["level", "step", "persist", "dev", "shift", "variance",
                        "shift120", "shift480"], 1),
    (("shift120",), (120,), ["shift120"], 1),
    (("shift999",), (120,), [], 0),
    (COMPONENTS, (), ["level", "step", "persist", "dev", "shift", "variance"], 1),
])
def test_components_computes_only_what_is_asked(monkeypatch, use, extra, names, deviations):
    monkeypatch.setattr(CountingModel, "deviations", 0)
    fitted = LocalModel.fit(history(800), 30, 8, extra_windows=extra)
    m = CountingModel(**{f.name: getattr(fitted, f.name) for f in dataclasses.fields(fitted)})
    parts = m.components(history(500, seed=2), use)
    assert list(parts) == names
    assert CountingModel.deviations == deviations
    assert all(p.shape == (500,) and p.dtype == np.float64 for p in parts.values())


def test_components_refuses_a_list():
    with pytest.raises(TypeError, match="use"):
        model().components(np.zeros(10), ["level"])


def test_component_values(monkeypatch):
    m = model(center=1.0, scale=2.0, step_scale=0.5, std_ref=0.2, var_spread=0.25, short_window=4)
    std = np.array([0.2, 0.2 * math.e, 0.2, 0.2, 0.2 / math.e])
    monkeypatch.setattr(local, "causal_mean_std", lambda z, w: (np.full(len(z), -0.5), std))
    x = np.array([5.0, 3.0, NAN, 4.0, 1.0])
    parts = m.components(x, ("level", "step", "shift", "variance"))
    np.testing.assert_allclose(parts["level"], [2.0, 1.0, 1.0, 1.5, 0.0])
    np.testing.assert_allclose(parts["step"], [0.0, 4.0, 0.0, 2.0, 6.0])
    np.testing.assert_allclose(parts["shift"], [1.0] * 5)
    np.testing.assert_allclose(parts["variance"], [0.0, 4.0, 0.0, 0.0, 4.0], atol=1e-12)


# --- deviations and sequential score ---------------------------------------

def test_local_deviation_is_signed_distance_from_baseline(monkeypatch):
    monkeypatch.setattr(local, "baseline", lambda x, w: np.full(len(x), 10.0))
    assert_same(model(resid_scale=2.0).local_deviation(np.array([10.0, 12.0, 6.0])), [0.0, 1.0, -2.0])


def test_persistent_deviation_confirms_k_of_n_unless_flat(monkeypatch):
    x = history(300)
    z = np.abs(x - temporal.baseline(x, 61)) / 0.7
    assert_same(model(provisional_scale=0.7).persistent_deviation(x), temporal.kth_of_last_n(z, 3, 5))

    def refuse(*args):
        raise AssertionError("kth_of_last_n called for a flat model")

    monkeypatch.setattr(local, "kth_of_last_n", refuse)
    assert_same(model(provisional_scale=0.7, flat=np.bool_(True)).persistent_deviation(x), z)


def test_provisional_score_keeps_missing_cells_missing():
    x = history(300)
    x[[50, 51, 52, 200]] = NAN
    m = model(provisional_scale=0.3)
    score = m.provisional_score(x, 2)
    missing = np.isnan(x)
    assert np.isnan(score[missing]).all()
    expected = m.persistent_deviation(temporal.ffill(x)) / 2.0
    assert_same(score[~missing], expected[~missing])
    with pytest.raises(TypeError, match="limit"):
        m.provisional_score(x, "2")


def test_sequential_runs_the_cusum_with_the_calibrated_parameters(monkeypatch):
    seen = []
    monkeypatch.setattr(local, "window_cusum", lambda dev, k, memory: seen.append((k, memory)) or dev)
    m = model()
    m.sequential(np.zeros(20))
    m.cusum_k, m.cusum_memory = 1.5, 30
    m.sequential(np.zeros(20))
    assert seen == [(0.0, 0), (1.5, 30)]


# --- spikes ----------------------------------------------------------------

C, D = 10.0, 4.0


@pytest.mark.parametrize("x, fresh, expected", [
    ([C] * 9, [False] * 9, [NAN] * 9),
    ([NAN] * 9, [True] * 9, [NAN] * 9),
    ([C] * 5 + [C + D], [True] * 6, [NAN] * 6),
    ([C] * 6 + [C + D, C, C], [True] * 9, [NAN] * 5 + [0.0, D / 2, 0.0, NAN]),
    ([C] * 6 + [C + D, C + D, C], [True] * 9, [NAN] * 5 + [0.0, 0.0, D / 2, NAN]),
    # A missing cell does not break the sequence of examined readings.
    ([C] * 6 + [C + D, NAN, C, C], [True] * 10, [NAN] * 5 + [0.0, D / 2, NAN, 0.0, NAN]),
    # A stale cell keeps NaN although it has a value, and is skipped.
    ([C] * 6 + [C + D, C + D, C, C], [True] * 7 + [False, True, True],
     [NAN] * 5 + [0.0, D / 2, NAN, 0.0, NAN]),
])
def test_spike_excursion(x, fresh, expected):
    assert_same(model(spike_scale=2.0).spike_excursion(np.array(x), np.array(fresh)), expected)


def test_spike_deviation_divides_by_the_spike_norm():
    x = np.r_[[C] * 6, C + D, C, C]
    fresh = np.ones(9, dtype=bool)
    m = model()
    assert_same(m.spike_deviation(x, fresh), m.spike_excursion(x, fresh))
    m.norm["spike"] = 4.0
    assert_same(m.spike_deviation(x, fresh), m.spike_excursion(x, fresh) / 4.0)


@pytest.mark.parametrize("limit, stored", [(2.5, 3.0), (4.2, 4.2), (NAN, NAN)])
def test_calibrate_spike_never_goes_below_three(monkeypatch, limit, stored):
    calls = []
    monkeypatch.setattr(local, "tail_limit", lambda v, q, floor: calls.append((len(v), q, floor)) or limit)
    m = model()
    m.calibrate_spike(np.ones(20), np.ones(20, dtype=bool), slice(0, 12), 1)
    assert m.norm["spike"] == pytest.approx(stored, nan_ok=True)
    assert calls == [(12, 1.0, 1e-06)]


@pytest.mark.parametrize("window", [(0, 12), None])
def test_calibrate_spike_refuses_a_window_that_is_not_a_slice(window):
    m = model(norm={"spike": 5.0})
    with pytest.raises(TypeError, match="window"):
        m.calibrate_spike(np.ones(20), np.ones(20, dtype=bool), window, 0.99)
    assert m.norm == {"spike": 5.0}


# --- fusion, scoring and calibration ---------------------------------------

def test_strongest_is_the_mean_of_the_two_largest():
    parts = {"a": np.array([1.0, 5.0]), "b": np.array([3.0, 2.0]), "c": np.array([2.0, 4.0])}
    assert_same(LocalModel.strongest(parts, np.zeros(2)), [2.5, 4.5])
    assert_same(LocalModel.strongest(parts, np.zeros(2), ("a",)), [1.0, 5.0])
    parts["b"][0] = NAN
    assert_same(model().strongest(parts, np.array([0.0, NAN])), [NAN, NAN])


def test_strongest_of_one_series_is_a_masked_copy():
    part = np.array([1.0, 2.0, 3.0])
    out = LocalModel.strongest({"dev": part, "level": np.full(3, 9.0)}, np.array([0.0, NAN, 0.0]), ("dev",))
    assert_same(out, [1.0, NAN, 3.0])
    assert_same(part, [1.0, 2.0, 3.0])


@pytest.mark.parametrize("parts, use, error", [
    ({"dev": np.zeros(2)}, ("level",), IndexError),
    ({}, None, IndexError),
    (type("D", (dict,), {})(dev=np.zeros(2)), None, TypeError),
    ({"dev": np.zeros(2)}, ["dev"], TypeError),
])
def test_strongest_refusals(parts, use, error):
    with pytest.raises(error):
        LocalModel.strongest(parts, np.zeros(2), use)


def test_contributions_divide_by_norms_in_the_order_of_use():
    x = history(300)
    m = LocalModel.fit(x, 30, 8)
    m.norm.update(level=2.0, dev=4.0)
    comps = m.components(x)
    out = m.contributions(x, ("dev", "step", "level", "dev", "spike"))
    assert list(out) == ["dev", "step", "level"]
    assert_same(out["dev"], comps["dev"] / 4.0)
    assert_same(out["step"], comps["step"])
    assert_same(out["level"], comps["level"] / 2.0)
    assert_same(m.score(x), m.strongest(m.contributions(x, COMPONENTS), x))


@pytest.mark.parametrize("method", ["contributions", "score"])
@pytest.mark.parametrize("use", [["level"], ("level", 3)])
def test_contributions_and_score_refuse_bad_use(monkeypatch, method, use):
    m = model()
    if isinstance(use, list):
        monkeypatch.setattr(m, "components", lambda *a: pytest.fail("components called"), raising=False)
    with pytest.raises(TypeError, match="use"):
        getattr(m, method)(np.zeros(10), use)


def test_step_response_lifts_the_last_cells_by_one_residual_scale(monkeypatch):
    m = model(center=2.0, resid_scale=0.5, base_window=3)
    seen = []
    monkeypatch.setattr(m, "contributions", lambda x, use: seen.append(x.copy()) or {"level": x}, raising=False)
    assert m.step_response(("level",), 0) == 2.5
    assert m.step_response(("level",), 2.9) == 2.5
    assert_same(seen[0], [2.0] * 6 + [2.5])
    assert_same(seen[1], [2.0] * 6 + [2.5] * 3)


@pytest.mark.parametrize("response, k", [(2.0, 1.0), (0.0, 2e9), (-1.0, 2e9), (NAN, NAN)])
def test_calibrate_sequential_sets_allowance_memory_and_norm(monkeypatch, response, k):
    x = history(400)
    m = LocalModel.fit(x, 30, 8)
    monkeypatch.setattr(m, "step_response", lambda use, cells: response, raising=False)
    m.calibrate_sequential(x, slice(100, None), 0.95, COMPONENTS, 4, 10, 12.7)
    assert m.cusum_k == pytest.approx(k, nan_ok=True)
    assert m.cusum_memory == 12
    expected = robust.tail_limit(m.sequential(x)[100:], 0.95, floor=1e-06)
    assert m.norm["sequential"] == pytest.approx(expected, nan_ok=True)


def test_calibrate_sets_one_norm_per_component_and_keeps_others():
    x = history(600)
    m = LocalModel.fit(x, 30, 8, extra_windows=(90,))
    m.norm["spike"] = 7.0
    m.calibrate(x, slice(50, 500), 0.99)
    comps = m.components(x)
    assert set(m.norm) == set(comps) | {"spike"} and m.norm["spike"] == 7.0
    for name, values in comps.items():
        assert m.norm[name] == robust.tail_limit(values[50:500], 0.99, floor=1e-06)


def test_calibrated_score_stands_out_on_a_level_shift():
    x = history(6000)
    m = LocalModel.fit(x[:4000], 60, 12)
    m.calibrate(x[:4000], slice(100, None), 0.99)
    window = x[4000:].copy()
    window[1000:1100] += 5.0
    score = m.score(window)
    assert np.nanmedian(score[:900]) < 0.7
    assert np.nanmin(score[1000:1020]) > 2.0
