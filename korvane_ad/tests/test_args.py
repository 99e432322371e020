import math

import numpy as np
import pytest

from korvane_ad._args import as_float, as_int, checked, exact


@checked(items=list, use=(tuple, None), cells=int, level=float, limit=(float, None))
def _sample(items, use=None, cells=0, level=0.0, *, limit=None):
    return items, use, cells, level, limit


@pytest.mark.parametrize(
    "value, expected",
    [(3, 3), (3.9, 3), (-3.9, -3), (True, 1), (np.int64(7), 7), (np.float32(2.5), 2)],
)
def test_int_conversion_truncates_toward_zero(value, expected):
    result = as_int("cells", value)
    assert result == expected and type(result) is int


@pytest.mark.parametrize("value", ["3", None, [1], b"1", math.nan, math.inf, 1j])
def test_non_numbers_are_refused_naming_the_argument(value):
    with pytest.raises(TypeError, match="cells"):
        as_int("cells", value)


def test_float_conversion_gives_plain_float():
    assert type(as_float("q", 1)) is float and as_float("q", np.float32(0.5)) == 0.5
    assert math.isnan(as_float("q", math.nan))
    with pytest.raises(TypeError, match="q must be a number"):
        as_float("q", "0.5")


class _ListChild(list):
    pass


@pytest.mark.parametrize(
    "value, kinds, ok",
    [
        ([], (list,), True),
        (_ListChild(), (list,), False),
        ((), (list,), False),
        (None, (tuple, None), True),
        (None, (tuple,), False),
        (slice(1), (slice,), True),
        (range(3), (slice,), False),
    ],
)
def test_exact_types(value, kinds, ok):
    if ok:
        assert exact("arg", value, *kinds) is value
    else:
        with pytest.raises(TypeError, match=r"^arg must be"):
            exact("arg", value, *kinds)


def test_exact_message_names_argument_expected_and_given_type():
    with pytest.raises(TypeError, match=r"^use must be tuple or None, not list$"):
        exact("use", ["a"], tuple, None)


def test_decorator_converts_positional_and_keyword_arguments():
    assert _sample([1], ("a",), 2.7, 1) == ([1], ("a",), 2, 1.0, None)
    assert _sample(items=[], cells=np.int32(4), limit=3) == ([], None, 4, 0.0, 3.0)
    assert _sample([], limit=None)[4] is None


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: _sample((1,)), "items"),
        (lambda: _sample([], ["a"]), "use"),
        (lambda: _sample([], cells="2"), "cells"),
        (lambda: _sample([], level=None), "level"),
        (lambda: _sample([], limit="x"), "limit"),
    ],
)
def test_decorator_refusals_name_the_argument(call, name):
    with pytest.raises(TypeError, match=name):
        call()


def test_wrong_argument_count_or_keyword_is_a_type_error():
    with pytest.raises(TypeError):
        _sample()
    with pytest.raises(TypeError):
        _sample([], bogus=1)
    with pytest.raises(TypeError):
        _sample([], None, 0, 0.0, 1.0)


def test_builtin_max_is_maximum_in_argument_order():
    # The fitted-scale floors rely on this: NaN first stays, NaN later is ignored.
    assert math.isnan(max(math.nan, 1.0, 2.0))
    assert max(1.0, math.nan, 0.5) == 1.0
    first, second = 0.0, -0.0
    assert math.copysign(1, max(first, second)) == 1.0
    assert math.copysign(1, max(second, first)) == -1.0
