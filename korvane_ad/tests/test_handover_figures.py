"""Run figures, gap allowances, incident charts and event descriptions."""

from types import SimpleNamespace

import numpy as np
import pytest

from korvane_ad import handover
from korvane_ad.series import TagSeries
from korvane_ad.timebase import utc_iso

MINUTE = 60_000


def series(name, times, values=None):
    times = np.asarray(times, dtype=np.int64)
    values = np.arange(len(times), dtype=np.float64) if values is None else np.asarray(values, dtype=np.float64)
    return TagSeries(name, times, values)


@pytest.mark.parametrize("stale, tag, step, expected", [
    ({"T1": 5}, "T1", MINUTE, 300_000),
    ({"T1": 5}, "T2", MINUTE, 120_000),
    ({"T1": 0}, "T1", MINUTE, 120_000),
    ({"T1": None}, "T1", MINUTE, 120_000),
    ({"T1": 2.7}, "T1", MINUTE, 120_000),
    ({"T1": 0.5}, "T1", MINUTE, 0),
    (None, "T1", MINUTE, 120_000),
    ({"T1": 5}, "T1", 0, None),
])
def test_gap_allowance(stale, tag, step, expected):
    model = SimpleNamespace(stale=stale) if stale is not None else None
    assert handover.gap_allowance(model, tag, step) == expected


T = [0, 60_000, 120_000, 420_000, 480_000]


@pytest.mark.parametrize("times, first, last, step, allowance, upper, expected", [
    (T, 0, 4, MINUTE, 120_000, None, (540, 300, 300)),
    (T, 0, 4, MINUTE, None, None, (540, 0, 0)),
    ([0, 60_000, 120_000], 1, 1, MINUTE, None, None, (60, 0, 0)),
    ([5_000], 0, 0, 90_500, None, None, (90, 0, 0)),
    ([0, 1_000, 2_001], 0, 2, 0, None, None, (3, 0, 0)),
    ([0, 60_000, 120_000], 1, 1, MINUTE, None, 30_000, (0, 0, 0)),
    ([0, 60_000, 120_000], 0, 2, MINUTE, None, 150_000, (150, 0, 0)),
    ([0, 1_000, 3_500, 4_500], 0, 3, 1_000, 1_000, None, (6, 2, 2)),
    ([0, 1_000, 4_500, 5_500], 0, 3, 1_000, 1_000, None, (6, 4, 4)),
])
def test_run_figures(times, first, last, step, allowance, upper, expected):
    figures = handover._run_figures(np.asarray(times, np.int64), first, last, step, allowance, upper)
    assert list(figures) == ["durationSeconds", "gapSeconds", "longestGapSeconds"]
    assert tuple(figures.values()) == expected


def test_interval_median_is_truncated():
    assert handover._interval(np.array([0, 1_000, 2_001], np.int64), 0, 2, 5, None) == 1_000


def test_slice_takes_start_and_leaves_out_end():
    s = series("x", [10, 20, 30])
    assert handover._slice(s, 10, 30)[0].tolist() == [10, 20]
    assert handover._slice(s, 30, 10)[0].tolist() == []


def test_chart_of_121_readings_has_120_points():
    first = 1_700_000_000_000
    s = series("x", first + 10_000 * np.arange(121))
    picture = handover.chart(s, first + 300_000, first + 900_001, 10_000, (60.0, 0.0, 120.0))
    assert list(picture) == ["tag", "incidentStartMs", "incidentEndMs", "tMs", "mean", "min", "max",
                             "normalCenter", "normalLow", "normalHigh"]
    assert len(picture["tMs"]) == 120 and picture["tMs"][-1] == first + 1_195_000
    assert picture["mean"][-1] == 119.5 and picture["min"][-1] == 119 and picture["max"][-1] == 120
    assert picture["tMs"][:2] == [first, first + 10_000]


def test_chart_edges():
    single = handover.chart(series("x", [1_000], [4.5]), 1_000, 1_001, 0, None)
    assert single["tMs"] == [1_000] and single["mean"] == single["min"] == single["max"] == [4.5]
    assert "normalCenter" not in single
    # Readings 1 ms apart within 120 ms: every reading is its own point.
    assert len(handover.chart(series("x", [0, 1, 2, 3]), 0, 4, 0, None)["tMs"]) == 4
    # Half-millisecond mean time rounds to even.
    assert handover.chart(series("x", [0, 1, 300]), 0, 1, 100, None)["tMs"][0] == 0
    # Context only, nothing in the incident: still a chart; nothing at all: None.
    assert handover.chart(series("x", [0]), 500, 600, 60, None) is not None
    assert handover.chart(series("x", [0]), 5_000, 6_000, 60, None) is None


def test_chart_context_is_the_incident_length_or_ten_steps():
    hour = 3_600_000
    s = series("x", np.arange(0, 10 * hour, 10 * MINUTE))
    picture = handover.chart(s, 4 * hour, 5 * hour, MINUTE, None)
    assert picture["tMs"][0] == 3 * hour and picture["tMs"][-1] == 6 * hour - 10 * MINUTE
    s = series("x", np.arange(0, 10 * hour, MINUTE))
    picture = handover.chart(s, 4 * hour, 4 * hour + 2 * MINUTE, MINUTE, None)
    assert picture["tMs"][0] == 4 * hour - 10 * MINUTE and picture["tMs"][-1] == 4 * hour + 11 * MINUTE


@pytest.mark.parametrize("values, band, expected", [
    ([12, 4], (10.0, 5.0, 15.0), (1.2, "low")),
    ([10, 15], (10.0, 5.0, 15.0), (1.0, "inside")),
    ([17, 3], (10.0, 5.0, 15.0), (1.4, "high")),
    ([], (10.0, 5.0, 15.0), (None, "unknown")),
    ([12], None, (None, "unknown")),
])
def test_beyond_normal(values, band, expected):
    ratio, direction = handover.beyond_normal(np.asarray(values, dtype=np.float64), band)
    assert direction == expected[1]
    assert ratio == pytest.approx(expected[0]) if expected[0] is not None else ratio is None


@pytest.mark.parametrize("sensors, leader", [
    ([{"tag": "a", "peakSeverity": 2.0, "timesBeyondNormal": 1.0}, {"tag": "b", "peakSeverity": 2.0,
                                                                    "timesBeyondNormal": 3.0}], "b"),
    ([{"tag": "a", "peakSeverity": 2.0, "timesBeyondNormal": 1.0, "contribution": 0.1},
      {"tag": "b", "peakSeverity": 2.0, "timesBeyondNormal": 1.0, "contribution": 0.9}], "b"),
    ([{"tag": "a", "peakSeverity": 1.0}, {"tag": "b", "peakSeverity": 1.0}], "a"),
    ([{"tag": "a", "peakSeverity": float("nan"), "timesBeyondNormal": 9.0}, {"tag": "b", "peakSeverity": 0.1}], "b"),
    ([{"tag": "a"}, {"tag": "b", "peakSeverity": -5}], "b"),
    ([{"tag": "a", "peakSeverity": True}, {"tag": "b", "peakSeverity": "9"}], "a"),
])
def test_leading_sensor(sensors, leader):
    assert handover.leading_sensor(sensors)["tag"] == leader


BASE = 1_714_521_600_000
ARTIFACT = {"normalRanges": {"x": [5.0, 10.0, 15.0], "banded": [0.0, 1.0, 2.0]}}


def event(start_min, end_min, sensors):
    return {"startUtc": utc_iso(BASE + start_min * MINUTE), "endUtc": utc_iso(BASE + end_min * MINUTE),
            "sensors": sensors}


def test_describe_event_measures_sensors_and_picks_the_leader():
    s = series("x", BASE + MINUTE * np.arange(100), np.full(100, 10.0))
    s.v[50], s.v[51] = 12.0, 4.0
    record = event(50, 60, [{"tag": "x", "peakSeverity": 3.0}, {"tag": "banded", "peakSeverity": 1.0},
                            {"tag": "unbanded", "peakSeverity": 9.0}])
    handover._describe_event(record, 0, {"x": s}, ARTIFACT, BASE + 60 * MINUTE, MINUTE, None)
    x, banded, unbanded = record["sensors"]
    assert (x["timesBeyondNormal"], x["direction"], x["normalLow"], x["normalHigh"]) == (1.2, "low", 5.0, 15.0)
    assert (banded["timesBeyondNormal"], banded["direction"], banded["normalLow"]) == (None, "unknown", 0.0)
    assert unbanded["direction"] == "unknown" and "normalLow" not in unbanded
    assert (record["leadingTag"], record["direction"], record["ongoing"], record["rank"]) == ("unbanded", "unknown",
                                                                                          False, 0)
    assert "chart" not in record


@pytest.mark.parametrize("to_ms, rank, from_min, ongoing, charted, lead_in_counts", [
    (None, 0, None, False, True, True),
    (BASE + 60 * MINUTE, 2, None, False, True, True),
    (BASE + 60 * MINUTE - 1, 3, None, True, False, True),
    (None, 0, 55, False, True, False),
    (None, 0, 49, False, True, False),
    (None, 0, 46, False, True, True),
])
def test_describe_event_window_ongoing_and_chart(to_ms, rank, from_min, ongoing, charted, lead_in_counts):
    values = np.full(100, 10.0)
    values[47] = 30.0  # inside the three-step lead-in before minute 50
    s = series("x", BASE + MINUTE * np.arange(100), values)
    record = event(50, 60, [{"tag": "x", "peakSeverity": 1.0}])
    from_ms = None if from_min is None else BASE + from_min * MINUTE
    handover._describe_event(record, rank, {"x": s}, ARTIFACT, to_ms, MINUTE, from_ms)
    assert record["ongoing"] is ongoing and ("chart" in record) is charted
    # The lead-in reading at minute 47 counts only while the period does not cut it off.
    assert record["timesBeyondNormal"] == (4.0 if lead_in_counts else 0.0)


def test_describe_event_without_sensors():
    record = {"startUtc": utc_iso(BASE), "endUtc": utc_iso(BASE + MINUTE)}
    handover._describe_event(record, 0, {}, ARTIFACT, None, MINUTE)
    assert record == {"startUtc": utc_iso(BASE), "endUtc": utc_iso(BASE + MINUTE), "ongoing": False, "rank": 0,
                      "leadingTag": None, "timesBeyondNormal": None, "direction": "unknown"}
