import numpy as np
import pytest

from korvane_ad.series import Quality, _values_row_by_row, from_payload

T0 = "2024-01-01T00:00:0{}Z"
MS0 = 1704067200000


def _rows(*values):
    return [{"value": value, "timestampUtc": T0.format(i)} for i, value in enumerate(values)]


def _one(payload, name="a"):
    series, records = from_payload(payload)
    return series[name], records[name]


@pytest.mark.parametrize("payload", [{}, {"tags": []}, {"protocol": "sql", "sampleCount": 0}])
def test_no_tags_gives_two_empty_dicts(payload):
    assert from_payload(payload) == ({}, {})


def test_tag_without_rows_gives_empty_series_and_zero_record():
    series, quality = _one({"tags": [{"tag": "a"}]})
    assert len(series) == 0 and series.t_ms.dtype == np.int64 and quality == Quality()


@pytest.mark.parametrize(
    "rows, values, counts",
    [
        (_rows(1, "2.5", None), [1.0, 2.5], {"non_numeric": 1, "rows_out": 2}),
        (_rows(" 3e0 ", True), [3.0, 1.0], {"rows_out": 2}),
        (_rows("nan", 1), [1.0], {"non_finite": 1, "rows_out": 1}),
        (_rows("-inf", float("nan"), "1e400"), [], {"non_finite": 3}),
        (_rows("abc", [1], {"x": 1}, 4), [4.0], {"non_numeric": 3, "rows_out": 1}),
        ([{"timestampUtc": T0.format(0)}, {"value": 2, "timestampUtc": T0.format(1)}], [2.0], {"non_numeric": 1, "rows_out": 1}),
        ([{"value": 5}, {"value": 6, "timestampUtc": None}], [], {"bad_timestamp": 2}),
        ([{"value": 1, "timestampUtc": T0.format(1)}, {"value": 2, "timestampUtc": T0.format(1)}], [2.0], {"duplicate_timestamp": 1, "rows_out": 1}),
        ([{"value": None, "timestampUtc": "junk"}], [], {"non_numeric": 1}),
    ],
)
def test_counts_separate_non_numeric_from_non_finite(rows, values, counts):
    series, quality = _one({"tags": [{"tag": "a", "rows": rows}]})
    np.testing.assert_array_equal(series.v, values)
    expected = {"rows_in": len(rows), **counts}
    assert quality.as_dict() == {k: expected.get(k, 0) for k in Quality().as_dict()}


def test_times_are_parsed_and_ordered():
    rows = [{"value": 2, "timestampUtc": T0.format(2)}, {"value": 1, "timestampUtc": "2024-01-01 00:00:01"}]
    series, _ = _one({"tags": [{"tag": "a", "rows": rows}]})
    np.testing.assert_array_equal(series.t_ms, [MS0 + 1000, MS0 + 2000])
    np.testing.assert_array_equal(series.v, [1.0, 2.0])


def test_names_order_and_repeats():
    payload = {
        "tags": [
            {"tag": "a", "rows": _rows(1)},
            {"tag": 42, "rows": _rows(1, 2)},
            {"rows": _rows(5)},
            {"tag": None},
            {"tag": "a", "rows": _rows(7, 8, 9)},
        ]
    }
    series, records = from_payload(payload)
    assert list(series) == list(records) == ["a", "42", "", "None"]
    np.testing.assert_array_equal(series["a"].v, [7, 8, 9])
    assert records["a"].rows_in == 3 and series["42"].name == "42"


@pytest.mark.parametrize(
    "payload, error",
    [
        ({"tags": None}, TypeError),
        ({"tags": ["a"]}, AttributeError),
        ({"tags": [{"tag": "a", "rows": [[1, "2024-01-01"]]}]}, AttributeError),
        ({"tags": [{"tag": "a", "rows": None}]}, TypeError),
        ({"tags": [{"tag": "a", "rows": ({"value": None},)}]}, TypeError),
        ({"tags": [{"tag": "a", "rows": _rows(10**400)}]}, OverflowError),
    ],
)
def test_malformed_documents_fail_the_call(payload, error):
    with pytest.raises(error):
        from_payload(payload)


class _Doc(dict):
    pass


@pytest.mark.parametrize("payload", [None, [], _Doc(tags=[])])
def test_payload_must_be_exactly_a_dict(payload):
    with pytest.raises(TypeError, match="payload must be dict"):
        from_payload(payload)


def test_row_by_row_reader():
    values, bad = _values_row_by_row(rows=[{"value": "1"}, {}, {"value": "x"}, {"value": 2}])
    np.testing.assert_array_equal(values, [1.0, np.nan, np.nan, 2.0])
    assert bad == 2
    with pytest.raises(TypeError, match="rows must be list, not tuple"):
        _values_row_by_row(())
