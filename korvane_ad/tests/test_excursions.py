"""Excursions, departures and how they attach to the events of a result."""

import numpy as np
import pytest

from korvane_ad import handover
from korvane_ad.series import TagSeries
from korvane_ad.timebase import utc_iso

MINUTE = 60_000
BASE = 1_714_521_600_000
BAND = (10.0, 5.0, 15.0)


def minutes(values, name="x"):
    """A tag read once a minute from BASE; NaN entries are left out."""
    v = np.asarray(values, dtype=np.float64)
    keep = ~np.isnan(v)
    return TagSeries(name, (BASE + MINUTE * np.arange(len(v)))[keep], v[keep])


def at(minute):
    return BASE + minute * MINUTE


@pytest.mark.parametrize("values, window, direction, band, bounds, expected", [
    ([10, 20, 10], (0, 3), "inside", BAND, (None, None), None),
    ([10, 20, 10], (0, 3), "high", None, (None, None), None),
    ([10, 20, 10], (0, 1), "high", BAND, (None, None), None),
    ([10, 14, 16, 2], (1, 4), "high", BAND, (None, None), None),       # farthest reading is low
    ([10, 16, 17, 15, 16], (1, 3), "high", BAND, (None, None), (1, 2, False)),  # edge value ends the run
    ([10, 20, 10], (0, 3), "high", BAND, (None, None), (1, 1, False)),
    ([16, 17, 20, 18, 16], (2, 3), "high", BAND, (None, None), (0, 4, True)),
    ([16, 17, 20, 18, 16], (2, 3), "high", BAND, (1, 3), (1, 3, True)),
    ([16, 20, 18, 20, 16], (1, 4), "high", BAND, (None, None), (0, 4, True)),  # equal distances: earlier anchor
    ([16, 17, 20, 18, 16], (2, 3), "high", BAND, (3, None), (2, 4, True)),    # anchor before the lower bound
    ([16, 17, 20, 18, 16], (2, 3), "high", BAND, (None, 1), (0, 2, False)),   # anchor after the upper bound
])
def test_excursion(values, window, direction, band, bounds, expected):
    lower, upper = (None if b is None else at(b) for b in bounds)
    record = handover.excursion(minutes(values), at(window[0]), at(window[1]), direction, band, MINUTE, lower, upper)
    if expected is None:
        assert record is None
        return
    first, last, reaches = expected
    assert list(record) == ["tag", "direction", "firstUtc", "lastUtc", "firstMs", "lastMs", "readings",
                            "durationSeconds", "gapSeconds", "longestGapSeconds", "reachesUpperBound"]
    assert (record["firstMs"], record["lastMs"], record["readings"]) == (at(first), at(last), last - first + 1)
    assert record["reachesUpperBound"] is reaches and record["firstUtc"] == utc_iso(at(first))


def test_excursion_spans_a_pause_in_the_readings():
    s = minutes([10, 20, np.nan, np.nan, np.nan, 20, 10])
    record = handover.excursion(s, at(1), at(2), "high", BAND, MINUTE)
    assert record["readings"] == 2 and record["gapSeconds"] == 240 and record["longestGapSeconds"] == 240


@pytest.mark.parametrize("peak, own, listed", [(16.0, None, True), (15.5, None, False), (15.5, 1, True)])
def test_departure_depth_threshold(peak, own, listed):
    s = minutes([10, peak, 10])
    runs = handover.departures(s, at(1), at(2), "high", BAND, MINUTE, own_first_ms=None if own is None else at(own))
    assert bool(runs) is listed
    if runs:
        assert runs[0]["depth"] == pytest.approx((peak - 15) / 10)


@pytest.mark.parametrize("run_at, event, listed", [
    (7, (10, 20), True),     # ends exactly at the lead-in reach (three steps)
    (6, (10, 20), False),
    (20, (10, 20), True),    # starts exactly at the event's end
    (21, (10, 20), False),
])
def test_departure_must_overlap_the_lead_in_and_the_event(run_at, event, listed):
    values = np.full(30, 10.0)
    values[run_at] = 30.0
    runs = handover.departures(minutes(values), at(event[0]), at(event[1]), "high", BAND, MINUTE)
    assert bool(runs) is listed


def test_departure_runs_split_on_an_inside_reading_and_keep_the_earliest_extreme():
    runs = handover.departures(minutes([30, 10, 20, 25, 25, 10]), at(0), at(6), "high", BAND, MINUTE)
    assert [(r["firstMs"], r["lastMs"], r["readings"]) for r in runs] == [(at(0), at(0), 1), (at(2), at(4), 3)]
    assert runs[1]["deepestValue"] == 25.0 and runs[1]["deepestUtc"] == utc_iso(at(3))
    assert list(runs[0]) == ["firstUtc", "lastUtc", "firstMs", "lastMs", "readings", "durationSeconds",
                             "gapSeconds", "longestGapSeconds", "deepestValue", "deepestUtc", "depth"]
    assert handover.departures(minutes([30]), at(0), at(1), "high", (10.0, 15.0, 15.0), MINUTE) == []
    assert handover.departures(minutes([0, 10]), at(0), at(1), "low", BAND, -5)[0]["depth"] == 0.5


def event(start, end, leading="x", direction="high", times=1.0):
    return {"startUtc": utc_iso(at(start)), "endUtc": utc_iso(at(end)), "leadingTag": leading,
            "direction": direction, "timesBeyondNormal": times,
            "sensors": [{"tag": leading, "timesBeyondNormal": times, "direction": direction}]}


def attach(events, values, from_min=None, to_min=None):
    handover.attach_excursions(events, {"x": minutes(values)}, lambda tag: BAND, MINUTE,
                               None if from_min is None else at(from_min), None if to_min is None else at(to_min))
    return events


def test_twenty_five_departures_are_counted_and_twenty_listed():
    values = np.tile([30.0, 10.0], 25)
    (e,) = attach([event(0, 50, times=0.5)], values)
    assert e["departureCount"] == 25 and len(e["departures"]) == 20
    assert e["lastOutsideMs"] == at(48) and e["lastOutsideUtc"] == utc_iso(at(48))
    assert e["outsideSeconds"] == 25 * 60 and e["outsideGapSeconds"] == 0
    assert e["excursion"]["firstMs"] == at(0) and e["excursion"]["untilPeriodEnd"] is False
    # The deepest departure (30, four half-bands out) raises the event's and its sensor's figure.
    assert e["timesBeyondNormal"] == 4.0 and e["sensors"][0]["timesBeyondNormal"] == 4.0


def test_neighbouring_events_bound_each_other():
    values = [10, 20, 20, 10, 20, 20, 20]
    first, second = attach([event(4, 5), event(1, 2)], values, to_min=6)
    # List order is kept; the event that starts first is bounded above by the other one's start.
    assert (second["excursion"]["firstMs"], second["excursion"]["lastMs"]) == (at(1), at(2))
    assert second["excursion"]["untilPeriodEnd"] is False
    assert (first["excursion"]["firstMs"], first["excursion"]["lastMs"]) == (at(4), at(6))
    assert first["excursion"]["untilPeriodEnd"] is True


def test_events_without_a_described_leading_tag_stay_unchanged():
    events = [event(0, 2, leading=None), event(3, 4, leading="y"), event(5, 6, direction="inside")]
    before = [dict(e) for e in events]
    assert attach(events, [20] * 8) == before
    assert attach([], [20]) == []


def test_a_shallower_departure_leaves_the_event_figure():
    (e,) = attach([event(0, 2, times=9.0)], [20, 20, 10])
    assert e["timesBeyondNormal"] == 9.0 and e["departureCount"] == 1
