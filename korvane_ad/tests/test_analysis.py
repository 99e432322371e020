"""The analysis run on a model trained on three correlated tags (60 s step)."""

import pickle
from types import SimpleNamespace

import numpy as np
import pytest
from training_doubles import history, quality_of

from korvane_ad import lifecycle, pipeline, scoring
from korvane_ad.series import TagSeries

MINUTE = 60_000
FULL_KEYS = ["method", "analysisStatus", "sampleCount", "spikeCount", "notableSpikeCount", "spikesByTag", "spikes",
             "reference", "provisional", "baselineTier", "baseWindow", "anomalyCount", "anomaliesByTag",
             "topAnomalies", "events", "threshold", "calibration", "perTagStats", "schema", "scoredFromUtc",
             "trainedThroughUtc", "baselineTrust", "baselineTrustReason", "trainingWindow", "modelVersion",
             "dependencies", "resolution", "quality", "tagStatus"]
SHORT_KEYS = ["method", "analysisStatus", "statusReason", "sampleCount", "anomalyCount", "anomaliesByTag",
              "topAnomalies", "events", "spikeCount", "notableSpikeCount", "spikesByTag", "spikes", "perTagStats"]


def correlated(days=14, seed=0):
    rng = np.random.default_rng(seed)
    n = days * 1440
    common = np.sin(np.arange(n) * 2 * np.pi / 1440) + rng.normal(scale=0.2, size=n)
    return history({f"t{j}": 10 * j + (j + 1) * common + rng.normal(scale=0.3, size=n) for j in range(3)},
                   step=MINUTE)


@pytest.fixture(scope="module")
def setting():
    series = correlated()
    start, end = pipeline.bounds(series)
    cut = start + int(0.8 * (end - start))
    before = {k: TagSeries(k, s.t_ms[s.t_ms < cut], s.v[s.t_ms < cut]) for k, s in series.items()}
    artifact = pipeline.train(before, quality_of(before), pipeline.product_params(0.001), cut, None, True)
    return series, cut, pickle.dumps(artifact)


def fresh(setting):
    return pickle.loads(setting[2])


def planted(series, tag, first, count, delta):
    out = {k: TagSeries(k, s.t_ms, s.v.copy()) for k, s in series.items()}
    out[tag].v[first:first + count] += delta
    return out


def first_after(setting, cells):
    series, cut, _ = setting
    return int(np.searchsorted(series["t0"].t_ms, cut)) + cells


def test_clean_window_has_no_event_and_the_full_form(setting):
    series, cut, _ = setting
    result, spans = pipeline.analyze(series, quality_of(series), fresh(setting), cut)
    assert list(result) == FULL_KEYS and result["analysisStatus"] == "ok"
    assert result["events"] == [] and result["topAnomalies"] == [] and result["anomalyCount"] == 0
    assert result["spikeCount"] == 0 and result["spikes"] == [] and result["spikesByTag"] == {}
    assert spans.shape == (0, 2) and spans.dtype == np.int64
    assert result["scoredFromUtc"] == pipeline.utc_iso(cut)


def test_a_three_hour_step_is_one_event_led_by_its_tag(setting):
    series, cut, _ = setting
    i0 = first_after(setting, 1000)
    sigma = np.std(series["t1"].v - 2 * np.sin(np.arange(len(series["t1"])) * 2 * np.pi / 1440))
    changed = planted(series, "t1", i0, 180, 8 * sigma)
    result, spans = pipeline.analyze(changed, quality_of(changed), fresh(setting), cut)
    (event,) = result["events"]
    t = changed["t1"].t_ms
    assert event["startUtc"] <= pipeline.utc_iso(int(t[i0 + 2])) and event["endUtc"] >= pipeline.utc_iso(int(t[i0 + 179]))
    assert event["sensors"][0]["tag"] == "t1" and event["peakRatio"] > 1
    assert list(event) == ["startUtc", "endUtc", "durationSeconds", "peakRatio", "peakSeverity", "provisional",
                           "baselineTrust", "channels", "sensors"]
    assert event["durationSeconds"] % 60 == 0 and result["anomaliesByTag"].get("t1", 0) > 0
    top = result["topAnomalies"]
    assert top and [r["evidence"] for r in top] == sorted((r["evidence"] for r in top), reverse=True)
    assert all(r["score"] == pytest.approx(-0.02 * r["evidence"]) for r in top)
    # the event's quarantine row comes first, padded by five cells on each side
    assert pipeline.utc_iso(int(spans[0, 0]) + 5 * MINUTE) == event["startUtc"]
    assert pipeline.utc_iso(int(spans[0, 1]) - 5 * MINUTE) == event["endUtc"]


def test_a_single_fifty_sigma_reading_is_a_spike_of_its_tag(setting):
    series, cut, _ = setting
    i0 = first_after(setting, 1000)
    changed = planted(series, "t2", i0, 1, 50 * 0.67)
    result, _ = pipeline.analyze(changed, quality_of(changed), fresh(setting), cut)
    (spike,) = result["spikes"]
    assert result["spikeCount"] == 1 and spike["tag"] == "t2"
    assert spike["timestampUtc"] == pipeline.utc_iso(int(changed["t2"].t_ms[i0]))
    assert spike["value"] == changed["t2"].v[i0] and spike["depth"] > 1 and spike["peakRatio"] > 1
    assert result["spikesByTag"] == {"t2": 1}


# Each tag's noise around the shared daily wave: sqrt(((j + 1) * 0.2)^2 + 0.3^2).
SIGMA = {"t0": 0.36, "t1": 0.5, "t2": 0.67}
AT = 1000
STEP = [("t1", AT, 180, 8)]


def _readings(sigmas, *tags, at=AT):
    return [(tag, at, 1, sigmas) for tag in tags]


@pytest.mark.parametrize("plants, spikes, events_of", [
    pytest.param(_readings(5, "t2"), {"t2": 1}, [], id="5 sigma on one tag"),
    pytest.param(_readings(20, "t2"), {"t2": 1}, [], id="20 sigma on one tag"),
    pytest.param(_readings(50, "t2"), {"t2": 1}, [], id="50 sigma on one tag"),
    pytest.param(_readings(5, *SIGMA), 1, [], id="5 sigma on all tags"),
    pytest.param(_readings(20, *SIGMA), 1, [], id="20 sigma on all tags"),
    pytest.param(_readings(50, *SIGMA), 1, [], id="50 sigma on all tags"),
    pytest.param(_readings(50, "t1") + _readings(50, "t1", at=AT + 3), {"t1": 2}, [], id="two spikes 3 cells apart"),
    pytest.param(_readings(50, "t2", at=0), {"t2": 1}, [], id="a spike at the window's first cell"),
    # The newest reading has none after it to tell a spike from the start of
    # a step: it is neither yet.
    pytest.param(_readings(50, "t2", at=-1), {}, [], id="a spike at the window's last cell"),
    pytest.param(STEP + _readings(50, "t1", at=AT + 60), {"t1": 1}, STEP, id="a spike inside a three-hour step"),
])
def test_a_spike_is_a_spike_record_and_nothing_else(setting, plants, spikes, events_of):
    series, cut, _ = setting
    first = first_after(setting, 0)

    def analysed(planting):
        changed = series
        for tag, at, count, sigmas in planting:
            changed = planted(changed, tag, first + at if at >= 0 else len(series[tag]) + at, count,
                              sigmas * SIGMA[tag])
        return pipeline.analyze(changed, quality_of(changed), fresh(setting), cut)

    result, spans = analysed(plants)
    if isinstance(spikes, int):
        assert result["spikeCount"] == spikes
    else:
        assert result["spikesByTag"] == spikes
    # The events are those of the same window without the spikes; the value
    # put in a spike's place is near, not equal to, the one it replaced.
    expected = analysed(events_of)[0]["events"] if events_of else []
    assert [(e["startUtc"], e["endUtc"]) for e in result["events"]] == [(e["startUtc"], e["endUtc"]) for e in expected]
    assert [e["peakRatio"] for e in result["events"]] == pytest.approx([e["peakRatio"] for e in expected], rel=0.05)
    assert len(spans) == len(result["events"]) + result["spikeCount"]


def empty_like(series):
    return {k: TagSeries(k, s.t_ms[:0], s.v[:0]) for k, s in series.items()}


def test_short_form_statuses(setting):
    series, cut, _ = setting
    result, spans = pipeline.analyze(empty_like(series), {}, fresh(setting), cut)
    assert list(result)[:13] == SHORT_KEYS and result["analysisStatus"] == "no_data"
    assert result["statusReason"] == "no samples in the window to report" and spans.shape == (0, 2)
    assert result["schema"]["missingTags"] == ["t0", "t1", "t2"]

    after = {"other": TagSeries("other", series["t0"].t_ms[-100:], series["t0"].v[-100:])}
    result, _ = pipeline.analyze(after, {}, fresh(setting), cut)
    assert (result["analysisStatus"], result["sampleCount"]) == ("insufficient_data", 100)
    assert result["statusReason"] == "none of the tags in the window was seen in training"

    few = {k: TagSeries(k, s.t_ms[s.t_ms < cut + 20 * MINUTE], s.v[s.t_ms < cut + 20 * MINUTE])
           for k, s in series.items()}
    result, _ = pipeline.analyze(few, {}, fresh(setting), cut)
    assert result["analysisStatus"] == "too_little_data"
    assert result["statusReason"] == ("too little new data to judge: the busiest signal covers 20 of the 50 "
                                      "readings needed since the previous report")


def test_partial_schema_reason_lists_at_most_five_names(setting):
    series, cut, _ = setting
    extra = dict(series)
    del extra["t1"]
    for j in range(7):
        extra[f"x{j}"] = series["t0"]
    result, _ = pipeline.analyze(extra, {}, fresh(setting), cut)
    assert result["analysisStatus"] == "partial_schema" and list(result)[-1] == "statusReason"
    assert result["statusReason"] == ("tags missing from the data: ['t1']; tags the model does not cover: "
                                      "['x0', 'x1', 'x2', 'x3', 'x4']")


def test_close_level_between_close_threshold_and_threshold():
    assert scoring._close_level(SimpleNamespace(threshold=4.0, close_threshold=2.0)) == 2.15625
    assert scoring._close_level(SimpleNamespace(threshold=4.0, close_threshold=5.0)) == 4.0


def test_recovery_chain_order_and_the_states_it_writes(setting, monkeypatch):
    series, cut, _ = setting
    artifact = fresh(setting)
    ran = []
    for name in ["confirmed_recovery", "local_recovery", "supplemental_recovery", "initial_recovery",
                 "opening_recovery", "pending_recovery"]:
        real = getattr(scoring, name)
        monkeypatch.setattr(scoring, name, lambda *a, _real=real, _name=name, **k: ran.append(_name) or _real(*a, **k))
    i0 = first_after(setting, 1000)
    changed = planted(series, "t1", i0, 180, 3.0)
    pipeline.analyze(changed, {}, artifact, cut)
    order = ["confirmed_recovery", "local_recovery", "supplemental_recovery", "initial_recovery",
             "opening_recovery", "pending_recovery"]
    assert ran == [name for name in order if name in ran] and ran
    model = artifact["model"]
    written = {"confirmed_recovery": "recovery_state", "local_recovery": "local_recovery_state",
               "supplemental_recovery": "secondary_recovery_state", "initial_recovery": "initial_recovery_state",
               "opening_recovery": "opening_recovery_state", "pending_recovery": "pending_recovery_state"}
    for name, attribute in written.items():
        assert (getattr(model, attribute) is not None) == (name in ran)


def test_a_step_that_recovers_in_report_one_is_not_reported_again(setting, tmp_path):
    series, cut, _ = setting
    path = str(tmp_path / "model.joblib")
    lifecycle.save_artifact(fresh(setting), path)
    end_one = cut + 1440 * MINUTE
    i0 = int(np.searchsorted(series["t0"].t_ms, end_one)) - 200
    changed = planted(series, "t1", i0, 150, 3.0)
    one = {k: TagSeries(k, s.t_ms[s.t_ms < end_one], s.v[s.t_ms < end_one]) for k, s in changed.items()}
    artifact, _ = lifecycle.load_artifact(path)
    first, _ = pipeline.analyze(one, {}, artifact, cut)
    assert len(first["events"]) == 1
    lifecycle.save_artifact(artifact, path)
    artifact, _ = lifecycle.load_artifact(path)
    second, _ = pipeline.analyze(changed, {}, artifact, end_one)
    assert second["analysisStatus"] == "ok" and second["events"] == []
