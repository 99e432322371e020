import numpy as np
import pytest

from korvane_ad.series import _normalise, _parse_one, parse_timestamps

CASES = [
    ("1970-01-01T00:00:01Z", 1000),
    ("1970-01-01 00:00:00.250", 250),
    ("1970-01-01", 0),
    ("1970-01-01T00:00:02z", 2000),
    ("1970-01-01T00:00:03ZzZ", 3000),
    ("2024-02-29T12:34:56.789Z", 1709210096789),
    ("1969-12-31T23:59:59.999", -1),
    ("1969-12-31T23:59:59", -1000),
    (None, -1),
    (1700000000000, -1),
    ("2024-01-0", -1),
    ("not a time at all", -1),
    ("2024-13-45T00:00:00Z", -1),
    ("ZZZZZZZZZZ", -1),
    ("NaTzzzzzzz", -1),
]


@pytest.mark.parametrize("text, expected", CASES)
def test_single_items_through_both_paths(text, expected):
    assert _parse_one(text) == expected
    result = parse_timestamps([text])
    assert result.dtype == np.int64 and result.tolist() == [expected]


def test_a_garbled_item_leaves_its_neighbours_in_place():
    texts = [c[0] for c in CASES]
    np.testing.assert_array_equal(parse_timestamps(texts), [c[1] for c in CASES])


def test_clean_batch_gives_the_item_by_item_times():
    texts = ["2024-01-01T00:00:00Z", "2024-01-01 00:00:01.5", "2024-06-30T23:59:59.999z"]
    np.testing.assert_array_equal(parse_timestamps(texts), [_parse_one(t) for t in texts])


def test_empty_list():
    result = parse_timestamps([])
    assert result.dtype == np.int64 and result.shape == (0,)


class _Texts(list):
    pass


@pytest.mark.parametrize("values", [("1970-01-01",), _Texts(["1970-01-01"]), None, np.array(["1970-01-01"])])
def test_only_an_exact_list_is_accepted(values):
    with pytest.raises(TypeError, match=r"values must be list, not"):
        parse_timestamps(values)


def test_keyword_argument():
    assert parse_timestamps(values=["1970-01-01T00:00:00.007"]).tolist() == [7]


def test_batch_normalisation_equals_numpy_text_functions():
    texts = np.array(
        ["2024-01-01 10:00:00Z", "2024-01-01T10:00zZz", "Z 2024-01-01 Z", "2024-01-01", "ZZZZZZZZZZ", "zé Zz z", "a b"],
        dtype=str,
    )
    expected = np.char.replace(np.char.rstrip(texts, "Zz"), " ", "T")
    np.testing.assert_array_equal(_normalise(texts.copy()), expected)
