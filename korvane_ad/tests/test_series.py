import dataclasses

import numpy as np
import pytest

from korvane_ad.series import Quality, TagSeries, clean_tag, runs

COUNTERS = [
    "rows_in",
    "non_numeric",
    "non_finite",
    "bad_timestamp",
    "duplicate_timestamp",
    "older_than_needed",
    "merged_into_cells",
    "rows_out",
]


@pytest.mark.parametrize(
    "flags, expected",
    [
        ([], []),
        ([False, False], []),
        ([True] * 4, [(0, 4)]),
        ([True, False, True], [(0, 1), (2, 3)]),
        ([False, True, True, False], [(1, 3)]),
    ],
)
def test_runs(flags, expected):
    result = runs(np.array(flags, dtype=bool))
    assert result == expected
    assert all(type(i) is int for pair in result for i in pair)


def test_tag_series_holds_given_objects_and_has_length_of_values():
    t, v = np.array([1, 2], dtype=np.int64), np.array([0.5, 1.5])
    s = TagSeries("a", t, v)
    assert s.t_ms is t and s.v is v and len(s) == 2
    assert len(TagSeries("e", np.array([], dtype=np.int64), np.array([]))) == 0
    assert [f.name for f in dataclasses.fields(TagSeries)] == ["name", "t_ms", "v"]


def test_quality_as_dict_keeps_field_order_and_plain_ints():
    q = Quality()
    assert list(q.as_dict()) == COUNTERS and set(q.as_dict().values()) == {0}
    q.rows_out = np.int64(5)
    q.rows_in = 9
    d = q.as_dict()
    assert list(d) == COUNTERS and d["rows_out"] == 5 and type(d["rows_out"]) is int


def _accounted(q):
    return q.rows_in == q.non_numeric + q.non_finite + q.bad_timestamp + q.duplicate_timestamp + q.rows_out


@pytest.mark.parametrize(
    "t, v, out_t, out_v, counts",
    [
        ([], [], [], [], {}),
        ([0], [1.5], [0], [1.5], {"rows_out": 1}),
        ([5, 5, 5], [1, 2, 3], [5], [3.0], {"duplicate_timestamp": 2, "rows_out": 1}),
        ([10, 5, 10], [1, 2, 3], [5, 10], [2, 3], {"duplicate_timestamp": 1, "rows_out": 2}),
        ([-1], [np.nan], [], [], {"non_finite": 1}),
        ([-5], [7], [], [], {"bad_timestamp": 1}),
        ([-1, 3], [1.0, 2.0], [3], [2.0], {"bad_timestamp": 1, "rows_out": 1}),
        ([1, 2, 3], [np.inf, -np.inf, 4], [3], [4.0], {"non_finite": 2, "rows_out": 1}),
        (
            [30, 10, 20, 10, -2, 40],
            [1, 2, np.nan, 4, 5, 6],
            [10, 30, 40],
            [4.0, 1.0, 6.0],
            {"non_finite": 1, "bad_timestamp": 1, "duplicate_timestamp": 1, "rows_out": 3},
        ),
    ],
)
def test_clean_tag(t, v, out_t, out_v, counts):
    series, quality = clean_tag("tag", t, v)
    assert series.name == "tag"
    assert series.t_ms.dtype == np.int64 and series.v.dtype == np.float64
    np.testing.assert_array_equal(series.t_ms, out_t)
    np.testing.assert_array_equal(series.v, out_v)
    expected = {"rows_in": len(v), **counts}
    assert {k: getattr(quality, k) for k in COUNTERS} == {k: expected.get(k, 0) for k in COUNTERS}
    assert all(type(value) is int for value in quality.as_dict().values())
    assert _accounted(quality)


def test_clean_tag_never_shares_or_changes_its_inputs():
    t = np.array([1, 2, 3], dtype=np.int64)
    v = np.array([1.0, 2.0, 3.0])
    series, _ = clean_tag("a", t, v)
    series.v[0] = 99.0
    series.t_ms[0] = 99
    assert v[0] == 1.0 and t[0] == 1


def test_clean_tag_random_rows_meet_the_series_invariants():
    rng = np.random.default_rng(7)
    t = rng.integers(-3, 50, 400)
    v = rng.normal(size=400)
    v[rng.integers(0, 400, 40)] = np.nan
    series, quality = clean_tag("r", t, v)
    assert np.all(np.diff(series.t_ms) > 0) and np.all(series.t_ms >= 0)
    assert np.all(np.isfinite(series.v)) and _accounted(quality)
    # the surviving value of each time is the last finite row carrying it
    for time, value in zip(series.t_ms, series.v):
        rows = np.flatnonzero((t == time) & np.isfinite(v))
        assert value == v[rows[-1]]


class _Text(str):
    pass


@pytest.mark.parametrize("name", [None, 3, b"a", _Text("a")])
def test_clean_tag_refuses_a_name_that_is_not_exactly_text(name):
    with pytest.raises(TypeError, match="name must be str"):
        clean_tag(name, [1], [1.0])


def test_clean_tag_of_different_lengths_fails():
    with pytest.raises((ValueError, IndexError)):
        clean_tag("a", [1, 2], [1.0])
