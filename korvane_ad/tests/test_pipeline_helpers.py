import math
import types

import numpy as np
import pytest
from training_doubles import history

from korvane_ad import budget, pipeline, reference
from korvane_ad.pipeline import (_before, bootstrap_reason, bounds, grid_resolution, normal_ranges, product_params,
                                 reading_plan, resolution_problem, scoring_start, split_by_time, tag_stats,
                                 training_window, utc_iso)
from korvane_ad.series import TagSeries

H = 3_600_000


def series_at(*times_by_tag):
    return {f"t{j}": TagSeries(f"t{j}", np.asarray(t, dtype=np.int64), np.arange(len(t), dtype=np.float64))
            for j, t in enumerate(times_by_tag)}


def test_constants():
    assert pipeline.IMPLAUSIBLE_SIGMAS == 31.622776601683796
    assert (pipeline.DEFAULT_ALPHA, pipeline.FIT_FRACTION, pipeline.QUARANTINE_MAX_SHARE) == (0.001, 0.7, 0.5)
    assert pipeline.CLOSE_GAP_FRACTION == 5 / 64 and pipeline.METHOD == "Calibrated multi-sensor statistical model"
    assert [f for f in pipeline.WindowScores.__dataclass_fields__] == [
        "scored", "fused", "events", "in_event", "ratio", "alarm", "spans", "spikes", "severity", "tag_peaks"]


@pytest.mark.parametrize("t_ms, text", [(0, "1970-01-01T00:00:00.000Z"), (999, "1970-01-01T00:00:00.999Z"),
                                        (1_700_000_000_123.9, "2023-11-14T22:13:20.123Z")])
def test_utc_iso(t_ms, text):
    assert utc_iso(t_ms) == text


def test_utc_iso_refuses_text():
    with pytest.raises(TypeError, match="t_ms"):
        utc_iso("0")


def test_bounds():
    assert bounds({}) == (0, 0)
    assert bounds(series_at([], [])) == (0, 0)
    got = bounds(series_at([], [5, 9], [3, 7]))
    assert got == (3, 9) and all(type(x) is int for x in got)
    with pytest.raises(TypeError, match="series"):
        bounds(type("Derived", (dict,), {})())


def test_split_by_time_cuts_at_seventy_percent():
    head, tail = split_by_time(series_at([0, 699, 700, 1000], []), 0.7)
    assert head["t0"].t_ms.tolist() == [0, 699] and tail["t0"].t_ms.tolist() == [700, 1000]
    assert list(head) == list(tail) == ["t0", "t1"] and len(head["t1"]) == 0
    # an empty span falls back to the bounds; a given span moves the cut
    assert split_by_time(series_at([0, 699, 700, 1000]), 0.7, ())[0]["t0"].t_ms.tolist() == [0, 699]
    assert split_by_time(series_at([0, 699, 700, 1000]), 0.5, (0, 2000))[0]["t0"].t_ms.tolist() == [0, 699, 700]
    with pytest.raises(ValueError):
        split_by_time(series_at([0]), 0.5, (1, 2, 3))
    with pytest.raises(TypeError, match="span"):
        split_by_time(series_at([0]), 0.5, [0, 10])


@pytest.mark.parametrize("alpha, clamped", [(1.0, 0.5), (0.0, 0.0001), (math.nan, 0.0001), (0.01, 0.01), (1, 0.5)])
def test_product_params_clamps(alpha, clamped):
    params = product_params(alpha)
    assert params.alpha == clamped and params.norm_quantile == 1.0 - clamped
    assert params.to_dict()["alpha"] == clamped


def test_product_params_default():
    assert product_params().alpha == 0.001


@pytest.mark.parametrize("start, end, until, text", [
    (0, 10, None, "no previous report: the first part of the available data is the baseline"),
    (100, 200, 100, "no data before the previous report: the first part of the available data is the baseline"),
    (0, 10 * H, 2 * H, "the history before the previous report (2.0 h) is shorter than the window to score "
                       "(8.0 h): the first part of the available data is the baseline"),
    (0, 168.3 * H + 0.5 * H, 0.5 * H, "the history before the previous report (0.5 h) is shorter than the window "
                                      "to score (168.3 h): the first part of the available data is the baseline"),
    (0, 4 * H, 2 * H, ""),
    (0, 4 * H, 9 * H, ""),
])
def test_bootstrap_reason(start, end, until, text):
    assert bootstrap_reason(start, end, until) == text


@pytest.mark.parametrize("until, screened, mode, end_ms, trust, reason", [
    (None, True, "bootstrap", 701, "unverified", "no previous report"),
    (600, False, "history", 600, "unverified",
     "the history was not screened by a previous report (no quarantine record)"),
    (600.9, True, "history", 600, "verified",
     "trained on history before the previous report with its flagged spans left out"),
])
def test_training_window(until, screened, mode, end_ms, trust, reason):
    window = training_window(series_at([0, 1000]), until, screened)
    assert list(window) == ["mode", "startMs", "trainEndMs", "baselineTrust", "baselineTrustReason"]
    assert (window["mode"], window["startMs"], window["trainEndMs"], window["baselineTrust"]) == (
        mode, 0, end_ms, trust)
    assert window["baselineTrustReason"].startswith(reason) and type(window["trainEndMs"]) is int


def test_training_window_of_nothing():
    window = training_window({}, None, False)
    assert (window["mode"], window["startMs"], window["trainEndMs"]) == ("bootstrap", 0, 1)


def test_reading_plan_follows_the_baseline_decision():
    assert reading_plan(None, 123) == budget.Plan()
    extent = budget.Extent(0, 30 * 24 * H, 1000, 10, 10 * 30 * 24 * 3600)
    # 29 days before the report: history mode; a report 1 day in: planned as bootstrap
    assert reading_plan(extent, 29 * 24 * H) == budget.reading_plan(extent, 29 * 24 * H, 0)
    assert reading_plan(extent, 24 * H, 5000) == budget.reading_plan(extent, None, 5000)
    with pytest.raises(AttributeError):
        reading_plan(object(), None)


def test_before_cuts_and_counts_flagged_samples_once():
    series = series_at([0, 10, 20, 30, 40], [15])
    out, removed = _before(series, 30, np.array([[10, 21], [25, 100]], dtype=np.int64))
    assert out["t0"].t_ms.tolist() == [0] and out["t1"].t_ms.tolist() == []
    assert removed == 3  # 10, 20 and the other tag's 15; 30 and 40 are after the cut
    out, removed = _before(series, 30, np.empty((0, 2), dtype=np.int64))
    assert out["t0"].t_ms.tolist() == [0, 10, 20] and removed == 0
    assert out["t0"].t_ms is not series["t0"].t_ms


@pytest.mark.parametrize("step, native, expected", [
    (5000, 1000, {"stepMs": 5000, "recordedStepMs": 1000, "reduced": True}),
    (1000, 1000, {"stepMs": 1000, "recordedStepMs": 1000, "reduced": False}),
    (1000, 0, {"stepMs": 1000, "recordedStepMs": 1000, "reduced": False}),
    (1000, None, {"stepMs": 1000, "recordedStepMs": 1000, "reduced": False}),
])
def test_grid_resolution(step, native, expected):
    model = types.SimpleNamespace(step=step)
    if native is not None:
        model.native_step = native
    assert grid_resolution(model) == expected


def test_resolution_problem():
    names = [f"t{j}" for j in range(10)]
    week = 7 * 24 * H
    series = series_at([0, week])
    fine = {"model": types.SimpleNamespace(step=1000, names=names)}
    assert resolution_problem(fine, series, 0) == (
        "the window to report needs grid cells of 1589 ms to fit the analysis budget and the model was trained on "
        "cells of 1000 ms, retraining")
    assert resolution_problem({"model": types.SimpleNamespace(step=2000, names=names)}, series, 0) == ""
    assert resolution_problem(fine, series, 0, 2500).startswith("the window to report needs grid cells of 2500 ms")
    assert resolution_problem(fine, series_at([]), 10_000) == ""
    with pytest.raises(KeyError):
        resolution_problem({}, series, 0)


@pytest.mark.parametrize("mode, state, from_ms, start", [
    ("history", None, None, 1_000_000), ("history", None, 900_000, 1_000_000),
    ("history", None, 1_200_000, 1_200_000), ("bootstrap", reference.PROMOTED, 1_200_000, 1_000_000),
    ("bootstrap", reference.HELD, 1_200_000, 1_200_000), ("bootstrap", "missing", 1_200_000, 1_000_000),
])
def test_scoring_start(mode, state, from_ms, start):
    artifact = {"window": {"mode": mode, "trainEndMs": 1_000_000}}
    if state != "missing":
        artifact["reference"] = {"state": state}
    assert scoring_start(artifact, from_ms) == start


def test_normal_ranges_and_tag_stats():
    series = history({"a": np.arange(101), "b": [], "c": [7.5], "d": [0, 10]})
    assert normal_ranges(series) == {"a": [1.0, 50.0, 99.0], "c": [7.5, 7.5, 7.5], "d": [0.1, 5.0, 9.9]}
    stats = tag_stats(series, {"a": 3, "b": 5, "zz": 1})
    assert stats["b"] == {"count": 0, "anomalyCount": 0}
    assert stats["a"] == {"count": 101, "anomalyCount": 3, "min": 0.0, "max": 100.0, "mean": 50.0, "p01": 1.0,
                          "p99": 99.0}
    assert normal_ranges({}) == {} == tag_stats({}, {})


def test_dependency_versions():
    versions = pipeline.dependency_versions()
    assert list(versions) == ["python", "numpy", "scipy", "scikit-learn", "joblib", "korvane_ad"]
    assert all(type(v) is str for v in versions.values()) and " " not in versions["python"]


def test_promote_and_hold_records():
    candidate = {"reference": {"state": reference.INITIAL}}
    assert pipeline._promote(candidate, "why", 1) is candidate
    assert candidate["reference"] == {"state": reference.PROMOTED, "reason": "why", "shiftedShare": 1.0,
                                      "heldReports": 0}
    previous = {"model": "m", "reference": {"heldReports": 2}, "maturity": {}}
    recent = types.SimpleNamespace(tier="calibrated", level_moments={"a": 1})
    held = pipeline._hold(previous, None, "kept", recent)
    assert list(held) == ["model", "reference", "maturity", "severityMoments"]
    assert held["reference"] == {"state": "held", "reason": "kept", "shiftedShare": None, "heldReports": 3}
    assert held["severityMoments"] == {"a": 1} and previous["reference"] == {"heldReports": 2}
    assert pipeline._hold({}, 0.5, "kept")["reference"]["heldReports"] == 1
    provisional = types.SimpleNamespace(tier=pipeline.PROVISIONAL, level_moments={"a": 1})
    assert pipeline._hold(previous, None, "kept", provisional)["severityMoments"] == {}
    with pytest.raises(AttributeError):
        pipeline._hold({"reference": None}, None, "kept")
    with pytest.raises(TypeError):
        pipeline._promote(candidate, "why", "0.5")
