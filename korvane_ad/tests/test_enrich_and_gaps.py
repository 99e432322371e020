"""Result enrichment (period, ranks) and the data gaps of a period."""

from types import SimpleNamespace

import numpy as np
import pytest

from korvane_ad import handover
from korvane_ad.series import TagSeries
from korvane_ad.timebase import utc_iso

MINUTE = 60_000
BASE = 1_714_521_600_000


def tag(name, times):
    times = np.asarray(times, dtype=np.int64)
    return TagSeries(name, times, np.zeros(len(times)))


def artifact(step=MINUTE, window=None):
    return {"model": SimpleNamespace(step=step, stale={}), "window": window or {}, "normalRanges": {}}


def test_period_ranks_and_keys():
    series = {"a": tag("a", BASE + MINUTE * np.arange(10)), "b": tag("b", [BASE + 20 * MINUTE])}
    events = [{"startUtc": utc_iso(BASE), "endUtc": utc_iso(BASE + MINUTE), "peakSeverity": p}
              for p in (2.0, None, 5.0)]
    events[1].pop("peakSeverity")
    result = {"scoredFromUtc": utc_iso(BASE), "events": events}
    out = handover.enrich(result, series, artifact(window={"startMs": BASE - 10 * MINUTE, "trainEndMs": BASE}))
    assert out is result and list(result) == ["scoredFromUtc", "events", "period", "dataGaps", "dataGapCount"]
    assert result["period"] == {"fromUtc": utc_iso(BASE), "toUtc": utc_iso(BASE + 20 * MINUTE), "fromMs": BASE,
                                "toMs": BASE + 20 * MINUTE, "stepMs": MINUTE,
                                "baselineFromUtc": utc_iso(BASE - 10 * MINUTE), "baselineToUtc": utc_iso(BASE)}
    assert [e["rank"] for e in events] == [1, 2, 0]
    # "a" stops ten minutes before the end: a trailing gap beyond its two-step allowance.
    assert result["dataGapCount"] == 1 and result["dataGaps"][0]["tag"] == "a"


@pytest.mark.parametrize("scored_from, series, step, expected", [
    (None, {"a": tag("a", [BASE, BASE + 5])}, None, (None, utc_iso(BASE + 5), None, BASE + 5, 0)),
    ("", {"a": tag("a", [BASE])}, 0, ("", utc_iso(BASE), None, BASE, 0)),
    (utc_iso(BASE), {"a": tag("a", [])}, MINUTE, (utc_iso(BASE), utc_iso(BASE), BASE, BASE, MINUTE)),
    (None, {}, MINUTE, (None, None, None, None, MINUTE)),
    (utc_iso(BASE + 10), {"a": tag("a", [BASE])}, MINUTE, (utc_iso(BASE + 10), utc_iso(BASE), BASE + 10, BASE,
                                                            MINUTE)),
])
def test_period_edges(scored_from, series, step, expected):
    result = {} if scored_from is None else {"scoredFromUtc": scored_from}
    handover.enrich(result, series, artifact(step, {"startMs": BASE, "trainEndMs": None}))
    period = result["period"]
    assert (period["fromUtc"], period["toUtc"], period["fromMs"], period["toMs"], period["stepMs"]) == expected
    assert "baselineFromUtc" not in period and "events" not in result


def every(start, end, spacing=1_000):
    return np.arange(start, end + 1, spacing)


F, TO = 1_000_000, 2_000_000


@pytest.mark.parametrize("times, allowance, expected", [
    (every(F, TO), 2_000, []),
    (np.setdiff1d(every(F, TO), every(F + 11_000, F + 13_000)), 2_000, [(F + 10_000, F + 14_000, 4)]),
    (np.setdiff1d(every(F, TO), [F + 11_000]), 2_000, []),                     # exactly the allowance
    (np.setdiff1d(every(F, TO), [F + 11_000]), 1_999, [(F + 10_000, F + 12_000, 2)]),
    ([F - 300_000, F + 800_000, TO], 500_000, [(F, F + 800_000, 800)]),     # starts at the period start
    ([F + 500_000, TO], 400_000, [(F + 500_000, TO, 500)]),                     # nothing before the first reading
    ([F - 10, F - 5], 999_999, [(F, TO, 1_000)]),
    ([F, F + 1_000, TO + 500_000], 1_000, []),                                 # later readings: no trailing gap
    ([F, F + 2_500, F + 6_000], 1_000, [(F + 6_000, TO, 994), (F + 2_500, F + 6_000, 4), (F, F + 2_500, 2)]),
])
def test_data_gaps_of_one_tag(times, allowance, expected):
    gaps, count = handover.data_gaps({"x": tag("x", times)}, F, TO, lambda name: allowance)
    assert [(g["fromMs"], g["toMs"], g["seconds"]) for g in gaps] == expected and count == len(expected)
    if gaps:
        assert list(gaps[0]) == ["tag", "fromUtc", "toUtc", "fromMs", "toMs", "seconds"]
        assert gaps[0]["fromUtc"] == utc_iso(gaps[0]["fromMs"])


def test_data_gaps_order_cut_and_bounds():
    series = {name: tag(name, [F + 1_000 * k for k in range(3)] if name != "late" else [F + 100])
              for name in ("b", "a", "late", "empty")}
    series["empty"] = tag("empty", [])
    gaps, count = handover.data_gaps(series, F, TO, lambda name: None if name == "late" else 10)
    assert count == 6 and [g["tag"] for g in gaps[:2]] == ["a", "b"]   # equal lengths: by tag name
    twelve = {f"t{k:02}": tag(f"t{k:02}", [F, TO - 1_000 * k]) for k in range(12)}
    gaps, count = handover.data_gaps(twelve, F, TO, lambda name: 100_000)
    assert count == 12 and [g["tag"] for g in gaps] == [f"t{k:02}" for k in range(10)]
    assert handover.data_gaps(twelve, None, TO, lambda name: 10) == ([], 0)
    assert handover.data_gaps(twelve, TO, F, lambda name: 10) == ([], 0)
