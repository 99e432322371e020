"""Cell budget of an analysis: grid steps that fit it, the reading plan of a
dataset, and the thinning of samples to one representative per grid cell.

Every analysis aligns all of a dataset's tags on one common grid, and the grid
may hold only `GRID_BUDGET` cells; the functions here choose the grid step and
the start of the history so that it does. All step arithmetic is on Python
integers with floor division, negative operands included.
"""

from dataclasses import dataclass

import numpy as np

from . import align
from ._args import as_int, checked
from .series import TagSeries

GRID_BUDGET = 2 ** 22
CONTEXT_CELLS = 600
MAX_TAGS = GRID_BUDGET // CONTEXT_CELLS - 1
RAW_ROWS_PER_BUDGET = 4


@checked(tags=int)
def check_tag_count(tags):
    if tags > MAX_TAGS:
        raise ValueError(f"dataset has {tags} tags; more than {MAX_TAGS} cannot be analysed in the memory budget")


@checked(tags=int)
def cell_cap(tags):
    """Time steps per tag the grid may hold: one column per tag and one more."""
    return max(GRID_BUDGET // (max(tags, 1) + 1), 2 * CONTEXT_CELLS)


@checked(window_ms=int, tags=int)
def window_step(window_ms, tags):
    """Smallest step at which a scored window leaves `CONTEXT_CELLS` steps of the cap for context."""
    room = max(cell_cap(tags) - CONTEXT_CELLS, CONTEXT_CELLS)
    return max(1, window_ms // room + 1)


@checked(span_ms=int, tags=int)
def span_step(span_ms, tags):
    return max(1, span_ms // cell_cap(tags) + 1)


def grid_step(recorded, *needed):
    """Smallest whole multiple of `recorded` that is at least every needed step."""
    recorded = as_int("recorded", recorded)
    needed = [as_int("needed", x) for x in needed]
    if not needed:
        return recorded
    return recorded * max([1] + [-(-x // recorded) for x in needed])


@checked(start_ms=int, end_ms=int, step=int)
def window_cells(start_ms, end_ms, step):
    """Grid points from `start_ms` to `end_ms`, both included."""
    return max(0, (end_ms - start_ms) // step + 1)


def _ints(record, *names, nullable=()):
    """Store the named fields of a frozen record as plain ints."""
    for name in names:
        value = getattr(record, name)
        if value is not None or name not in nullable:
            object.__setattr__(record, name, as_int(name, value))


@dataclass(frozen=True)
class Extent:
    """What a dataset holds: its first and last sample, native step, tags and stored samples."""

    start_ms: int
    end_ms: int
    step: int
    tags: int
    rows: int

    def __post_init__(self):
        _ints(self, "start_ms", "end_ms", "step", "tags", "rows")

    @property
    def cells(self):
        return window_cells(self.start_ms, self.end_ms, self.step)


@dataclass(frozen=True)
class Plan:
    """How to read a dataset: on a grid of `step` ms (0: as recorded), from
    `since_ms` on (None: from the first sample); `recorded` is the native step
    the plan was made for."""

    step: int = 0
    since_ms: int = None
    recorded: int = 0

    def __post_init__(self):
        _ints(self, "step", "since_ms", "recorded", nullable=("since_ms",))

    @property
    def whole(self):
        return self.step == 0 and self.since_ms is None


@checked(window_from_ms=(int, None), min_step=int)
def reading_plan(extent, window_from_ms, min_step=0):
    """The plan that keeps a dataset inside the cell budget.

    A dataset with more stored samples than `RAW_ROWS_PER_BUDGET` per budget
    cell is always read on a grid, even at its native step, so that it is
    thinned while it is read.
    """
    crowded = extent.rows > RAW_ROWS_PER_BUDGET * GRID_BUDGET
    if extent.cells <= cell_cap(extent.tags) and not crowded:
        return Plan()
    if window_from_ms is None:
        step = grid_step(extent.step, min_step, span_step(extent.end_ms - extent.start_ms, extent.tags))
        start = None
    else:
        step = grid_step(extent.step, min_step, window_step(extent.end_ms - window_from_ms, extent.tags))
        start = history_start(window_from_ms, step, extent.tags)
        if start <= extent.start_ms:
            start = None
    return Plan(step if step > extent.step or crowded else 0, start, extent.step)


@checked(end_ms=int, step=int, tags=int, window_cells=int)
def history_start(end_ms, step, tags, window_cells=0):
    return end_ms - (cell_cap(tags) - window_cells) * step


@checked(window_from_ms=int, end_ms=int, step=int, tags=int)
def context_start(window_from_ms, end_ms, step, tags):
    """Start of the history handed to scoring before a window: the rest of
    the cap, and never fewer than `CONTEXT_CELLS` steps."""
    room = cell_cap(tags) - window_cells(window_from_ms, end_ms, step)
    return window_from_ms - max(room, CONTEXT_CELLS) * step


@checked(series=dict, start_ms=int)
def since(series, start_ms):
    """The samples at or after `start_ms`; the same dict when nothing is cut."""
    if all(len(s) == 0 or s.t_ms[0] >= start_ms for s in series.values()):
        return series
    out = {}
    for name, s in series.items():
        keep = s.t_ms >= start_ms
        out[name] = TagSeries(name, s.t_ms[keep], s.v[keep])
    return out


@checked(series=dict)
def tags_with_records(series):
    return int(np.count_nonzero([len(s) for s in series.values()]))


class CellReducer:
    """Thins one tag's time-ordered samples, fed in chunks, to the
    representatives of the grid cells they fall in.

    A cell is decided only once a later cell has begun, so a cell that
    straddles two chunks is judged on all of its samples. Between calls only
    the open cell's samples and one settled sample before them are kept.
    """

    @checked(step=int, anchor_ms=int)
    def __init__(self, step, anchor_ms):
        self.step = step
        self.anchor = anchor_ms
        self.t = np.empty(0, dtype=np.int64)
        self.v = np.empty(0, dtype=np.float64)
        self.held = 0

    def _cells(self):
        return (self.t - self.anchor) // self.step

    def _kept(self, upto):
        keep = align.cell_representatives(self._cells(), self.v)
        limit = len(self.t) if upto is None else upto
        return keep[(keep >= self.held) & (keep < limit)]

    def add(self, t_ms, v):
        self.t = np.concatenate((self.t, t_ms))
        self.v = np.concatenate((self.v, v))
        if len(self.t) == 0:
            return self.t, self.v
        cells = self._cells()
        changed = np.flatnonzero(cells != cells[-1])
        last = int(changed[-1]) + 1 if changed.size else 0
        keep = self._kept(last)
        out = (self.t[keep], self.v[keep])
        first = max(last - 1, 0)
        self.t, self.v = self.t[first:], self.v[first:]
        self.held = last - first
        return out

    def flush(self):
        keep = self._kept(None)
        out = (self.t[keep], self.v[keep])
        self.t, self.v = self.t[:0], self.v[:0]
        self.held = 0
        return out


@checked(s=TagSeries, step=int, anchor_ms=int)
def one_per_cell(s, step, anchor_ms):
    reducer = CellReducer(step, anchor_ms)
    parts = (reducer.add(s.t_ms, s.v), reducer.flush())
    return TagSeries(s.name, np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts]))
