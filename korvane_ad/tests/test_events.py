import dataclasses

import numpy as np
import pytest

from korvane_ad.events import EventParams, events_to_mask, find_events, merge_events

SCORE = np.array([0, 3, 5, 3, 0, 3, 0], dtype=float)
PLAIN = EventParams(open_n=1, min_len=1, merge_gap=0)


def test_params_defaults_and_replace():
    p = EventParams()
    assert dataclasses.astuple(p) == (0.95, 0.5, 2, 3, 3, 60)
    assert dataclasses.replace(p, min_len=1) == EventParams(0.95, 0.5, 2, 3, 1, 60)


@pytest.mark.parametrize(
    "score, open_thr, p, kwargs, expected",
    [
        (SCORE, 4, PLAIN, {}, [(2, 3)]),
        (SCORE, 4, EventParams(open_n=1, merge_gap=0), {}, []),
        (np.full(6, np.nan), 1, PLAIN, {}, []),
        (np.full(6, np.inf), 1, PLAIN, {}, []),
        (np.full(6, 2.0), 4, PLAIN, {}, []),
        (np.array([5.0, 5.0, np.nan, 5.0]), 4, PLAIN, {}, [(0, 1), (3, 3)]),
        # a closing level above the opening threshold is lowered to it
        (np.array([0, 5, 4.5, 4.2, 0]), 4, PLAIN, {"close_thr": 6}, [(1, 3)]),
        (np.array([0, 5, 4.5, 4.2, 0]), 4, PLAIN, {"close_thr": 4}, [(1, 3)]),
        (np.array([0, 5, 4.5, 4.2, 0]), 4.4, PLAIN, {"close_thr": 4.3}, [(1, 2)]),
        (np.array([0, 5, 4.5, 4.2, 0]), 4, PLAIN, {"close_thr": np.nan}, []),
        # the opening score opens only where the score itself stays
        (np.array([0, 1, 3, 3, 0]), 4, PLAIN, {"opening_score": np.array([9, 9, 0, 0, 0.0])}, []),
        (np.array([0, 3, 3, 3, 0]), 4, PLAIN, {"opening_score": np.array([0, 0, 9, 0, 0.0])}, [(2, 3)]),
        # two of the last three must pass the opening threshold
        (np.array([0, 5, 0, 5, 5, 3, 0, 0]), 4, EventParams(min_len=1, merge_gap=0), {}, [(3, 5)]),
        (np.array([0, 5, 1, 0, 0, 0]), 4, EventParams(min_len=1, merge_gap=0), {}, []),
        # runs closer than merge_gap join and then pass the length filter together
        (np.array([5, 5, 0, 0, 5, 0]), 4, EventParams(open_n=1, min_len=5, merge_gap=2), {}, [(0, 4)]),
    ],
)
def test_find_events(score, open_thr, p, kwargs, expected):
    assert find_events(score, open_thr, p, **kwargs) == expected


def test_find_events_arguments():
    assert find_events(SCORE, np.int64(4), PLAIN, None) == [(2, 3)]
    assert find_events(score=SCORE, open_thr=4.0, p=PLAIN, close_thr=3) == [(2, 2)]
    with pytest.raises(TypeError, match="close_thr"):
        find_events(SCORE, 4, PLAIN, "2")
    with pytest.raises(TypeError):
        find_events(SCORE, 4, PLAIN, None, np.zeros(7))
    with pytest.raises(TypeError):
        find_events(SCORE, 4)
    events = find_events(SCORE, 4, PLAIN)
    assert all(type(i) is int for pair in events for i in pair)


@pytest.mark.parametrize(
    "segments, expected",
    [
        ([(80, 90), (10, 19)], [(10, 90)]),
        ([(81, 90), (10, 19)], [(10, 19), (81, 90)]),
        ([(10, 30), (20, 25)], [(10, 30)]),
        ([(5, 6)], []),
        ([(5, 7)], [(5, 7)]),
        ([], []),
        ([[5, 7], range(21, 23), np.array([8, 9])], [(5, 22)]),
    ],
)
def test_merge_events(segments, expected):
    before = list(segments)
    assert merge_events(segments, EventParams()) == expected
    assert segments == before


@pytest.mark.parametrize(
    "segments, error",
    [(((1, 5),), TypeError), ([(1, 5), None], TypeError), ([(1, 2, 3)], ValueError), ([("a", "b")], TypeError)],
)
def test_merge_events_refusals(segments, error):
    with pytest.raises(error):
        merge_events(segments, EventParams())


@pytest.mark.parametrize(
    "events, n, expected",
    [
        ([(2, 4)], 6, [0, 0, 1, 1, 1, 0]),
        ([(4, 9)], 6, [0, 0, 0, 0, 1, 1]),
        ([], 3, [0, 0, 0]),
        ([(3, 1)], 4, [0, 0, 0, 0]),
        ([(0, 0), (2, 2)], 3.7, [1, 0, 1]),
    ],
)
def test_events_to_mask(events, n, expected):
    mask = events_to_mask(events, n)
    assert mask.dtype == bool
    np.testing.assert_array_equal(mask, np.array(expected, dtype=bool))


class _Pair(tuple):
    pass


@pytest.mark.parametrize(
    "events, n, error",
    [
        (((1, 2),), 4, TypeError),
        ([[1, 2]], 4, TypeError),
        ([_Pair((1, 2))], 4, TypeError),
        ([None], 4, TypeError),
        ([(1, 2, 3)], 4, ValueError),
        ([(1, 2)], "4", TypeError),
    ],
)
def test_events_to_mask_refusals(events, n, error):
    with pytest.raises(error):
        events_to_mask(events, n)
