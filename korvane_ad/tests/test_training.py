import types

import numpy as np
import pytest
from training_doubles import T0, RecordingModel, history, quality_of, samples

from korvane_ad import budget, model, pipeline, reference
from korvane_ad.pipeline import FLAGGED_FALLBACK, InsufficientData, _fit, refresh, train

DAY = 86_400_000


@pytest.fixture
def recording(monkeypatch):
    """Training with the recording model in place of the real one."""

    class Model(RecordingModel, model.AssetModel):
        calls = []

    monkeypatch.setattr(RecordingModel, "calls", [])
    monkeypatch.setattr(pipeline, "AssetModel", Model)
    return RecordingModel


def noise(n, seed=0):
    return np.random.default_rng(seed).normal(size=n)


# --- fitting -----------------------------------------------------------------

def test_fit_cuts_at_seventy_percent_and_skips_equal_lines(recording):
    series = history({"a": noise(51)}, t0=0, step=20)  # 0 .. 1000 ms
    params = types.SimpleNamespace(min_train_samples=3)
    fitted = _fit(series, params, 4.9)
    (kind, part, span, min_step), (kind2, calibration, context) = recording.calls
    assert (kind, kind2, span, min_step) == ("fit", "calibrate", 1000, 4)
    assert part["a"].t_ms[-1] == 680 and calibration["a"].t_ms[0] == 700 and context is part
    assert fitted.implausible_cells == 0


def test_fit_recalibrates_lines_on_samples_at_dwelt_levels(recording):
    v = noise(60)
    v[10:13] = 100.0
    v[-1] = 100.0  # the last sample: dropped by the first screening, kept by the second
    series = history({"a": v}, t0=0, step=10)
    fitted = _fit(series, types.SimpleNamespace(min_train_samples=3))
    kinds = [call[0] for call in recording.calls]
    assert kinds == ["fit", "calibrate", "calibrate_lines"] and fitted.implausible_cells == 1
    met = recording.calls[2][1]
    assert met["a"].t_ms[-1] == 590 and samples(met) == samples(recording.calls[1][1]) + 1


@pytest.mark.parametrize("series", [{}, history({"a": [], "b": []})])
def test_fit_without_samples(recording, series):
    with pytest.raises(InsufficientData, match="^No numeric samples left to train on$"):
        _fit(series, types.SimpleNamespace(min_train_samples=3))
    assert recording.calls == []


def test_fit_without_a_modelled_tag(recording):
    with pytest.raises(InsufficientData, match="^No tag has the 50 clean samples needed for training$"):
        _fit(history({"a": noise(60)}), pipeline.product_params())


# --- training ----------------------------------------------------------------

def one_tag(n=200, step=1000):
    return history({"a": noise(n)}, step=step)


def test_train_without_samples(recording):
    series = history({"a": [], "b": []})
    with pytest.raises(InsufficientData, match="^No numeric samples available for training$"):
        train(series, {}, None, None, np.array([[0, 10]]), True, budget.Plan(5000, None, 1000))


@pytest.mark.parametrize("flagged, screened_fit", [(100, True), (101, False)])
def test_train_quarantine_share(recording, flagged, screened_fit):
    series = one_tag(300)
    until = T0 + 200_000  # 200 samples before the cut, 100 after
    spans = np.array([[T0, T0 + flagged * 1000]], dtype=np.int64)
    artifact = train(series, quality_of(series), None, until, spans, True)
    first = recording.calls[0][1]
    window = artifact["window"]
    if screened_fit:
        assert samples(first) == 70 and window["quarantinedSamples"] == 100  # 70 % of the 100 left
        assert window["baselineTrust"] == "verified"
    else:
        assert samples(first) == 140 and window["quarantinedSamples"] == 0
        assert (window["baselineTrust"], window["baselineTrustReason"]) == ("unverified", FLAGGED_FALLBACK)
    assert artifact["baselineTrustReason"] == window["baselineTrustReason"]


def test_train_falls_back_when_the_screened_part_is_too_small(recording):
    series = one_tag(150)
    spans = np.array([[T0, T0 + 40_000]], dtype=np.int64)  # 60 of 100 left: 42 to fit, too few
    artifact = train(series, quality_of(series), None, T0 + 100_000, spans, True)
    fits = [call for call in recording.calls if call[0] == "fit"]
    assert [samples(call[1]) for call in fits] == [42, 70]
    assert artifact["window"]["baselineTrustReason"] == FLAGGED_FALLBACK


def test_train_trims_a_long_history_to_the_budget(monkeypatch):
    seen = {}

    def fit(history_, params, min_step=0):
        seen.update(history=history_, min_step=min_step)
        raise InsufficientData("stop")

    monkeypatch.setattr(pipeline, "_fit", fit)
    t = T0 + 60_000 * np.arange(30 * 1440, dtype=np.int64)  # 30 days, read on a 1 s plan
    series = {f"t{j}": pipeline.TagSeries(f"t{j}", t, np.zeros(len(t))) for j in range(10)}
    with pytest.raises(InsufficientData):
        train(series, {}, None, None, None, False, budget.Plan(1000, None, 1000))
    cut = T0 + int(0.7 * (t[-1] - T0)) + 1
    step = budget.grid_step(1000, budget.window_step(int(t[-1]) - cut, 10))
    assert step == 3000 and seen["min_step"] == 3000
    start = cut - budget.cell_cap(10) * step
    kept = seen["history"]["t0"].t_ms
    assert kept[0] >= start and kept[0] - 60_000 < start and kept[-1] < cut


@pytest.mark.parametrize("plan, min_step, native", [(budget.Plan(), 0, 0), (budget.Plan(5000, None, 1000), 5000, 1000)])
def test_train_grid_of_the_plan(recording, plan, min_step, native):
    series = one_tag(300)
    artifact = train(series, quality_of(series), None, None, None, False, plan)
    assert recording.calls[0][3] == min_step and artifact["model"].native_step == native
    assert artifact["resolution"]["recordedStepMs"] == (native or artifact["model"].step)


@pytest.mark.parametrize("tier, base_window, until, screened, reasons", [
    (model.UNVERIFIED, 100, None, False, [
        "no previous report: the first part of the available data is the baseline",
        "the baseline (5000 cells to learn from, 5000 to calibrate on) is too short for a tail estimate of the "
        "alarm limit (10000 calibration cells): the limit is set at the largest healthy evidence",
        "the baseline is too short for the 1440-cell rolling window: 100 cells are used"]),
    (model.PROVISIONAL, 1440, T0 + 250_000, True, [
        "the baseline (5000 cells to learn from, 5000 to calibrate on) is shorter than the 120 cells a model "
        "needs: only provisional limits (a persistent deviation from the rolling median) are in use"]),
    (model.CALIBRATED, 1440, T0 + 250_000, True, [
        "trained on history before the previous report with its flagged spans left out"]),
])
def test_train_trust_reasons(recording, monkeypatch, tier, base_window, until, screened, reasons):
    monkeypatch.setattr(RecordingModel, "tier", tier)
    monkeypatch.setattr(RecordingModel, "base_window", base_window)
    series = one_tag(300)
    artifact = train(series, quality_of(series), None, until, None, screened)
    assert artifact["baselineTrustReason"] == "; ".join(reasons)
    assert artifact["baselineTrust"] == ("verified" if tier == model.CALIBRATED else "unverified")
    assert artifact["maturity"] == {"fitCells": 5000, "calibrationCells": 5000, "baselineCells": 5000,
                                    "baseWindow": base_window, "tier": tier}


# --- reference refresh -------------------------------------------------------

def stored(series, held=None, tier=model.CALIBRATED, trained_until=T0 + 150_000):
    artifact = train(series, quality_of(series), None, trained_until, None, True)
    artifact["maturity"]["tier"] = tier
    if held is not None:
        artifact["reference"]["heldReports"] = held
    return artifact


@pytest.mark.parametrize("shift, state, reason, share", [
    (None, reference.HELD, "no new data since the reference was trained", None),
    ((0.25, 9), reference.PROMOTED, "the data since the reference is not shifted from it", 0.25),
    ((0.375,), reference.HELD, "38% of the data since the reference is shifted from it", 0.375),
    ((0.125 + 0.25,), reference.HELD, "38% of the data since the reference is shifted from it", 0.375),
    ((0.625,), reference.HELD, "62% of the data since the reference is shifted from it", 0.625),
])
def test_refresh_by_shift(recording, monkeypatch, shift, state, reason, share):
    series = one_tag(300)
    previous = stored(series, held=2)
    monkeypatch.setattr(reference, "recent_shift", lambda *args: shift)
    out = refresh(series, quality_of(series), None, T0 + 250_000, None, True, previous)
    assert out["reference"] == {"state": state, "reason": reason, "shiftedShare": share,
                                "heldReports": 3 if state == reference.HELD else 0}
    if state == reference.HELD:
        assert out["model"] is previous["model"] and out["window"] is previous["window"]
        assert out["trainedAtUtc"] == previous["trainedAtUtc"] and out["maturity"] is previous["maturity"]
        assert out["severityMoments"] == {"a": "moments"} and previous["reference"]["heldReports"] == 2
    else:
        assert out["window"]["trainEndMs"] == T0 + 250_000


def test_refresh_held_count_grows_and_restarts(recording, monkeypatch):
    series = one_tag(300)
    artifact = stored(series)
    monkeypatch.setattr(reference, "recent_shift", lambda *args: (0.9,))
    counts = []
    for _ in range(3):
        artifact = refresh(series, quality_of(series), None, T0 + 250_000, None, True, artifact)
        counts.append(artifact["reference"]["heldReports"])
    monkeypatch.setattr(reference, "recent_shift", lambda *args: (0.0,))
    artifact = refresh(series, quality_of(series), None, T0 + 250_000, None, True, artifact)
    assert counts + [artifact["reference"]["heldReports"]] == [1, 2, 3, 0]


def test_refresh_promotes_over_a_provisional_reference(recording, monkeypatch):
    series = one_tag(300)
    monkeypatch.setattr(reference, "recent_shift", lambda *args: pytest.fail("no shift is measured"))
    out = refresh(series, quality_of(series), None, T0 + 250_000, None, True,
                  stored(series, tier=model.PROVISIONAL))
    assert out["reference"] == {"state": reference.PROMOTED, "reason": "the reference was only provisional",
                                "shiftedShare": None, "heldReports": 0}


def test_refresh_holds_when_no_candidate_can_be_trained(recording):
    series = one_tag(300)
    previous = stored(series, held=2)
    empty = history({"a": []})
    out = refresh(empty, {}, None, None, None, True, previous)
    assert out["reference"] == {"state": reference.HELD, "reason": "too little clean history to train a candidate",
                                "shiftedShare": None, "heldReports": 3}
    assert out["severityMoments"] == {} and list(out)[:-1] == list(previous)
    with pytest.raises(InsufficientData):
        refresh(empty, {}, None, None, None, True, None)


def test_refresh_holds_moments_only_of_a_usable_candidate(recording, monkeypatch):
    monkeypatch.setattr(RecordingModel, "tier", model.PROVISIONAL)
    series = one_tag(300)
    previous = stored(series)
    monkeypatch.setattr(reference, "recent_shift", lambda *args: None)
    assert refresh(series, quality_of(series), None, T0 + 250_000, None, True, previous)["severityMoments"] == {}


def unusable_previous(series):
    other = stored(series)
    return [None, other["model"], dict(other, format=99), dict(other, modelVersion="0.0.0"),
            dict(other, tags=["b"]), dict(other, model=types.SimpleNamespace())]


@pytest.mark.parametrize("which", range(6))
def test_refresh_without_a_usable_previous_artifact(recording, which):
    series = one_tag(300)
    previous = unusable_previous(series)[which]
    out = refresh(series, quality_of(series), None, T0 + 250_000, None, True, previous)
    assert out["reference"] == {"state": reference.INITIAL, "reason": "first model", "shiftedShare": None,
                                "heldReports": 0}


def test_refresh_drops_a_previous_grid_too_fine_for_the_window(recording, monkeypatch):
    series = one_tag(300)
    previous = stored(series)
    monkeypatch.setattr(reference, "recent_shift", lambda *args: (0.0,))
    # the resolution check starts at the previous cut when until_ms is None
    assert refresh(series, quality_of(series), None, None, None, True, previous)["reference"]["state"] == \
        reference.PROMOTED
    previous["model"].step = 1
    monkeypatch.setattr(budget, "window_step", lambda window_ms, tags: 2)
    out = refresh(series, quality_of(series), None, None, None, True, previous)
    assert out["reference"]["state"] == reference.INITIAL
