import dataclasses

import numpy as np
import pytest

from korvane_ad import align, budget
from korvane_ad.budget import (CONTEXT_CELLS, GRID_BUDGET, MAX_TAGS, CellReducer, Extent, Plan, cell_cap,
                               check_tag_count, context_start, grid_step, history_start, one_per_cell,
                               reading_plan, since, span_step, tags_with_records, window_cells, window_step)
from korvane_ad.series import TagSeries

DAY, MONTH = 86_400_000, 2_592_000_000


def series(name, t, v=None):
    t = np.asarray(t, dtype=np.int64)
    return TagSeries(name, t, np.arange(len(t), dtype=np.float64) if v is None else np.asarray(v, float))


# --- budget and grid steps ---------------------------------------------------

def test_constants():
    assert (GRID_BUDGET, CONTEXT_CELLS, MAX_TAGS, budget.RAW_ROWS_PER_BUDGET) == (4_194_304, 600, 6_989, 4)
    assert (MAX_TAGS + 1) * CONTEXT_CELLS <= GRID_BUDGET < (MAX_TAGS + 2) * CONTEXT_CELLS


@pytest.mark.parametrize("tags, cap", [
    (0, 2_097_152), (1, 2_097_152), (2, 1_398_101), (10, 381_300), (100, 41_527), (1000, 4_190),
    (3494, 1_200), (10_000, 1_200), (-5, 2_097_152), (2.9, 1_398_101), (np.int32(10), 381_300),
])
def test_cell_cap(tags, cap):
    assert cell_cap(tags) == cap and type(cell_cap(tags)) is int


def test_check_tag_count():
    assert check_tag_count(6989) is None
    with pytest.raises(ValueError, match="^dataset has 6990 tags; more than 6989 cannot be analysed in the memory budget$"):
        check_tag_count(tags=6990)


@pytest.mark.parametrize("call, expected", [
    (lambda: window_step(0, 10), 1), (lambda: span_step(0, 10), 1),
    (lambda: window_step(0, 10_000), 1), (lambda: span_step(-5, 3), 1),
    (lambda: window_step(MONTH, 10), 6_809), (lambda: span_step(MONTH, 10), 6_798),
    (lambda: window_step(DAY, 10), 227), (lambda: window_step(380_699, 10), 1),
    (lambda: window_step(380_700, 10), 2),
    # past 3,494 tags the room never drops below the context reserve
    (lambda: window_step(599, 10_000), 1), (lambda: window_step(600, 10_000), 2),
    (lambda: grid_step(60_000), 60_000), (lambda: grid_step(1000, 0), 1000),
    (lambda: grid_step(1000, 2500), 3000), (lambda: grid_step(1000, 3000), 3000),
    (lambda: grid_step(1000, 3001, 500), 4000), (lambda: grid_step(1000, 0, -5), 1000),
    (lambda: grid_step(1000.9, 2500.5), 3000),
    (lambda: window_cells(0, 0, 1000), 1), (lambda: window_cells(0, 999, 1000), 1),
    (lambda: window_cells(0, 1000, 1000), 2), (lambda: window_cells(1000, 0, 1000), 0),
    (lambda: window_cells(-1500, -1, 1000), 2), (lambda: window_cells(start_ms=0, end_ms=1, step=-1), 0),
])
def test_step_arithmetic(call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, error", [
    (lambda: window_cells(0, 10, 0), ZeroDivisionError),
    (lambda: grid_step(0, 5), ZeroDivisionError),
    (lambda: cell_cap("10"), TypeError), (lambda: grid_step(1000, None), TypeError),
    (lambda: window_step(1000), TypeError), (lambda: span_step(1, 2, tag=3), TypeError),
])
def test_step_errors(call, error):
    with pytest.raises(error):
        call()


# --- reading plan ------------------------------------------------------------

@pytest.mark.parametrize("extent, window_from, plan", [
    # 30 crowded days at 1 s: the whole span, or a day scored after the cap's history
    (Extent(0, MONTH, 1000, 10, 25_920_000), None, Plan(7000, None, 1000)),
    (Extent(0, MONTH, 1000, 10, 25_920_000), MONTH - DAY, Plan(1000, MONTH - DAY - 381_300 * 1000, 1000)),
    (Extent(0, MONTH, 1000, 10, 1_000_000), MONTH - DAY, Plan(0, MONTH - DAY - 381_300 * 1000, 1000)),
    # fits as recorded
    (Extent(0, 2 * DAY, 60_000, 10, 28_800), None, Plan()),
    (Extent(0, 2 * DAY, 60_000, 10, 28_800), DAY, Plan()),
    # history start falls on the first sample: read from it
    (Extent(MONTH - DAY - 381_300_000, MONTH, 1000, 10, 1_000_000), MONTH - DAY, Plan(0, None, 1000)),
    (Extent(MONTH - DAY - 381_299_999, MONTH, 1000, 10, 1_000_000), MONTH - DAY, Plan(0, None, 1000)),
    (Extent(MONTH - DAY - 381_300_001, MONTH, 1000, 10, 1_000_000), MONTH - DAY,
     Plan(0, MONTH - DAY - 381_300_000, 1000)),
])
def test_reading_plan(extent, window_from, plan):
    assert reading_plan(extent, window_from) == plan


def test_reading_plan_honours_min_step():
    extent = Extent(0, MONTH, 1000, 10, 1_000_000)
    assert reading_plan(extent, None, min_step=9500) == Plan(10_000, None, 1000)


def test_records():
    assert Plan().whole and not Plan(since_ms=5).whole and not Plan(step=1000).whole
    assert Plan(1000.7, 5.2, 1000) == Plan(1000, 5, 1000)
    assert hash(Extent(0, 10, 1, 2, 3)) == hash(Extent(0, 10.0, 1, 2, 3))
    assert Extent(0, 1000, 1000, 1, 2).cells == 2
    with pytest.raises(dataclasses.FrozenInstanceError):
        Plan().step = 5
    with pytest.raises(TypeError):
        Plan(None)
    with pytest.raises(ZeroDivisionError):
        Extent(0, 10, 0, 1, 1).cells


@pytest.mark.parametrize("call, expected", [
    (lambda: history_start(DAY, 1000, 10), DAY - 381_300_000),
    (lambda: history_start(DAY, 1000, 10, window_cells=381_300), DAY),
    (lambda: context_start(MONTH - DAY, MONTH, 1000, 10), MONTH - DAY - 294_899 * 1000),
    (lambda: context_start(0, 380_701 * 1000, 1000, 10), -600 * 1000),
    (lambda: context_start(0, 10 ** 9, 1000, 10), -600 * 1000),
])
def test_history_and_context_start(call, expected):
    assert call() == expected


def test_since():
    empty = series("e", [])
    whole = {"a": series("a", [10, 20]), "e": empty}
    assert since(whole, 10) is whole
    assert since({}, 5) == {}
    cut = since(whole, 15.9)
    assert list(cut) == ["a", "e"] and cut is not whole
    np.testing.assert_array_equal(cut["a"].t_ms, [20])
    np.testing.assert_array_equal(cut["a"].v, [1.0])
    assert len(cut["e"]) == 0 and len(since({"b": series("b", [1, 2])}, 3)["b"]) == 0
    assert tags_with_records({"a": whole["a"], "e": empty, "b": series("b", [1])}) == 2
    assert tags_with_records({}) == 0

    class Derived(dict):
        pass

    for call in (lambda: since(Derived(), 0), lambda: tags_with_records(Derived()), lambda: since(whole, "1")):
        with pytest.raises(TypeError):
            call()


# --- one representative per cell ---------------------------------------------

@pytest.mark.parametrize("cells, positions", [
    ([], []), ([5], [0]), ([0, 0, 1, 3, 3, 3], [1, 2, 5]), ([-2, -2, -1], [1, 2]),
    # unordered input: the latest position of each cell
    ([3, 1, 3, 1, 2], [2, 3, 4]),
])
def test_cell_representatives(cells, positions):
    got = align.cell_representatives(np.array(cells, dtype=np.int64), np.zeros(len(cells)))
    np.testing.assert_array_equal(got, positions)
    assert got.ndim == 1 and got.dtype.kind == "i"


def test_reducer_emits_a_cell_once_a_later_cell_begins():
    reducer = CellReducer(10, 0)
    t, v = reducer.add(np.empty(0, np.int64), np.empty(0))
    assert len(t) == len(v) == 0 and len(reducer.t) == 0 and reducer.held == 0
    assert len(reducer.add(np.array([0, 3]), np.array([1.0, 2.0]))[0]) == 0
    assert len(reducer.add(np.array([7]), np.array([3.0]))[0]) == 0 and reducer.held == 0
    t, v = reducer.add(np.array([9, 12, 25]), np.array([4.0, 5.0, 6.0]))
    np.testing.assert_array_equal(t, [9, 12]) and np.testing.assert_array_equal(v, [4.0, 5.0])
    # the last sample of the completed part stays as context, never emitted again
    assert reducer.held == 1 and reducer.t.tolist() == [12, 25]
    t, v = reducer.flush()
    assert t.tolist() == [25] and v.tolist() == [6.0]
    assert reducer.t.dtype == np.int64 and reducer.v.dtype == np.float64 and len(reducer.t) == 0
    t, v = reducer.flush()
    assert len(t) == 0 and len(v) == 0


@pytest.mark.parametrize("chunks", [1, 7, 1000])
def test_reducer_over_chunks_equals_one_per_cell(chunks):
    rng = np.random.default_rng(chunks)
    t = np.cumsum(rng.integers(0, 40, 5000)) - 30_000   # repeated times, gaps, negative cells
    v = rng.normal(size=len(t))
    v[::17] = np.nan
    whole = one_per_cell(TagSeries("x", t, v), 25, -7)
    assert whole.name == "x"
    reducer = CellReducer(25, -7)
    parts = [reducer.add(a, b) for a, b in zip(np.array_split(t, chunks), np.array_split(v, chunks))]
    parts.append(reducer.flush())
    np.testing.assert_array_equal(np.concatenate([p[0] for p in parts]), whole.t_ms)
    np.testing.assert_array_equal(np.concatenate([p[1] for p in parts]), whole.v)
    # oracle: the last sample of every cell
    cells = (t + 7) // 25
    last = np.append(cells[1:] != cells[:-1], True)
    np.testing.assert_array_equal(whole.t_ms, t[last])


def test_one_per_cell_of_an_empty_series():
    out = one_per_cell(TagSeries("e", np.empty(0, np.int64), np.empty(0)), 1000, 0)
    assert out.name == "e" and len(out) == 0 and out.t_ms.dtype == np.int64
