"""Recovery of alarm events across reports.

An alarm event of a scored report window is a pair of grid cells (first,
last, both inclusive). Six machines take a report's event list in turn
(confirmed, local, supplemental, initial, opening, pending) and cut an event
where its signal has come back and stayed quiet, or drop an event that is only
the tail of an excursion that already settled in the previous report. Each
machine hands its state to the next report as a `RecoveryState` kept on the
model, so the state travels inside the stored model artifact.

The machines loop over events and quiet runs only; every per-cell test is a
whole-array numpy operation.
"""

from dataclasses import dataclass, fields
from typing import Generic, TypeVar

import numpy as np

from ._args import checked, exact
from .align import Aligned
from .events import EventParams
from .local import LocalModel
from .robust import mad_sigma
from .series import TagSeries
from .temporal import baseline, ffill, window_cusum

T = TypeVar("T")

EXCURSION_RATIO = 4.0
QUIET_CELLS = 32
OBSERVED_QUIET_CELLS = 64
LOCAL_QUIET_CELLS = 96
SUPPLEMENTAL_QUIET_CELLS = 44
PENDING_QUIET_CELLS = 96
RECOVERED_BASE_WINDOW = 61
RECOVERED_TREND_WINDOW = 15
TREND_HOLD_TRIGGER = 0.75
TREND_HOLD_RUN = 5
TREND_HOLD_CELLS = 16

# --- records -----------------------------------------------------------------

def _same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        try:
            return bool(np.array_equal(a, b, equal_nan=True))
        except TypeError:
            return bool(np.array_equal(a, b))
    return bool(a == b)


class _ValueRecord:
    """Equality field by field, in order; array fields compare element-wise
    (NaN equal to NaN, so a record equals its copy read back from a file)."""

    __hash__ = None

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return all(_same(getattr(self, f.name), getattr(other, f.name)) for f in fields(self))


@dataclass(frozen=True, eq=False)
class RecoveryState(_ValueRecord, Generic[T]):
    """What one run of a machine leaves for the next report: the window's
    start, the last instant of its data, the state the run started from
    (`before`) and the state it ended with (`closed`)."""

    start_ms: int
    through_ms: int
    before: T
    closed: T

    @checked(start_ms=int, step=int)
    def input_state(self, start_ms, step, inactive):
        """The state a run over a window starting at `start_ms` starts from:
        `before` again for the same window, `closed` for a window that starts
        from the stored data's end to `step` ms after it, else `inactive`."""
        if start_ms == self.start_ms:
            return self.before
        if self.start_ms < start_ms and self.through_ms <= start_ms <= self.through_ms + step:
            return self.closed
        return inactive

    def preserve_newer(self, previous):
        """The state to store: this one, unless `previous` covers a later or
        longer window, or this window starts inside the stored one's span."""
        if previous is None:
            return self
        if self.start_ms < previous.start_ms or self.through_ms < previous.through_ms:
            return previous
        if previous.start_ms < self.start_ms < previous.through_ms:
            return previous
        return self


@dataclass(frozen=True, eq=False)
class QuietReference(_ValueRecord):
    """Per-tag level (`center`) and spread (`scale`) of a quiet stretch, in the
    order of the model's tag names, and when the stretch was confirmed."""

    center: np.ndarray
    scale: np.ndarray
    confirmed_ms: int


@dataclass(frozen=True, eq=False)
class PendingRecovery(_ValueRecord):
    """A quiet run that has not yet lasted long enough to settle: cells counted
    so far across reports, its reference and the times of its first and last
    counted cells."""

    count: int
    reference: QuietReference
    first_ms: int
    last_ms: int


# --- shared helpers ----------------------------------------------------------

def _cell_times(t0, step, n):
    return np.int64(t0) + np.int64(step) * np.arange(n, dtype=np.int64)


def _first_cell(times, start_ms):
    """Index of the report's first cell: the cell times strictly before it."""
    return int(np.searchsorted(times, start_ms, side="left"))


def _all_finite(values):
    return bool(np.isfinite(values).all())


def _input(previous, start_ms, step, inactive):
    return inactive if previous is None else previous.input_state(start_ms, step, inactive)


# --- opening, quiet end and quiet reference ----------------------------------

@checked(start=int, end=int)
def _opening(high, start, end, params: EventParams):
    """First cell of [start, end] at which `open_k` of the last `open_n` cells
    of `high` (element k is cell start + k) are high, or None when there is
    none or fewer than `min_len` cells are left from it."""
    high = np.asarray(high, dtype=bool)
    if high.size == 0:
        return None
    counts = np.convolve(high.astype(np.int64), np.ones(params.open_n, dtype=np.int64), mode="full")[:high.size]
    hits = np.flatnonzero(counts >= params.open_k)
    if hits.size == 0 or end - (start + int(hits[0])) + 1 < params.min_len:
        return None
    return start + int(hits[0])


@checked(line=float, minimum=int, quiet=int)
def _quiet_end(values, line, minimum, quiet):
    """Offset of the last finite value above `line`, when at least `minimum`
    cells lead up to it and at least `quiet` fully observed cells follow."""
    values = np.asarray(values, dtype=np.float64)
    finite = np.isfinite(values)
    supported = np.flatnonzero(finite & (values > line))
    if supported.size == 0:
        return None
    last = int(supported[-1])
    if last + 1 < minimum or len(values) - last - 1 < quiet:
        return None
    if not finite[last + 1:].all():
        return None
    return last


@checked(confirmed_ms=int)
def _quiet_reference(model, sample, confirmed_ms):
    """Level and spread of every tag in a quiet sample; a tag's spread is never
    below the residual scale of its local model."""
    sample = np.asarray(sample, dtype=np.float64)
    center = np.median(sample, axis=0)
    scale = []
    for j, name in enumerate(model.names):
        s = mad_sigma(sample[:, j])
        r = model.local[name].resid_scale
        scale.append(s if s > r else r)
    return QuietReference(center, np.array(scale, dtype=np.float64), confirmed_ms)


# --- confirmed recovery ------------------------------------------------------

@checked(events=list, start_ms=int, through_ms=int, t0=int, step=int, opening=float, close_ratio=float,
         minimum=int)
def confirmed_recovery(events, distance, *, previous, start_ms, through_ms, t0, step, opening, close_ratio,
                       minimum, params):
    """Cut every event that made a real excursion and then stayed quiet at its
    last cell above the close ratio; the bool it carries says the last cut
    reached the grid's end, so the next report's first event is taken as the
    tail of a recovered event unless the signal opens again inside it."""
    before = False if previous is None else previous.input_state(start_ms, step, False)
    after = False
    changed = events
    if distance is not None:
        ratio = distance / opening
        n = len(ratio)
        first = _first_cell(_cell_times(t0, step, n), start_ms)
        changed = []
        for i, (a, b) in enumerate(events):
            touches_end = b >= n - params.open_n
            if before and i == 0 and a - first < params.open_n and _all_finite(ratio[a:b + 1]):
                values = ratio[a:b + 1]
                confirmed = _opening(np.isfinite(values) & (values > 1.0), a, b, params)
                if confirmed is None:
                    after = touches_end
                    continue
                a = confirmed
            values = ratio[a:b + 1]
            last = _quiet_end(values, close_ratio, minimum, QUIET_CELLS)
            if last is not None:
                head = values[:last + 1]
                if (np.isfinite(head) & (head > EXCURSION_RATIO)).any():
                    b = a + last
                    after = touches_end
            changed.append((a, b))
    state = RecoveryState(start_ms, through_ms, bool(before), bool(after))
    return changed, state.preserve_newer(previous)


# --- re-arm tests ------------------------------------------------------------

def _extended(column, lo, hi, pad, center):
    """Cells `lo` to `hi` - 1 of a column that has `pad` copies of `center`
    put in front of it."""
    head = max(min(pad, hi) - lo, 0)
    body = column[max(lo - pad, 0):max(hi - pad, 0)]
    return np.concatenate((np.full(head, center), body)) if head else body


def _filled(x, column, lo, pad, center):
    """Forward fill of the cells `x` (from `lo` on) that equals a fill of the
    whole padded column: a leading gap takes the last value before `lo`."""
    if x.size and lo > 0 and np.isnan(x[0]):
        seed = _last_value_before(column, lo - pad) if lo > pad else None
        if seed is None and pad > 0:
            seed = center
        if seed is not None:
            x = x.copy()
            x[0] = seed
    return ffill(x)


def _last_value_before(column, stop):
    """Last non-NaN value of `column[:stop]`, looking back in growing chunks
    (a grid's cells are rarely empty for long)."""
    width = 64
    hi = stop
    while hi > 0:
        lo = max(hi - width, 0)
        present = np.flatnonzero(~np.isnan(column[lo:hi]))
        if present.size:
            return float(column[lo + present[-1]])
        hi, width = lo, width * 2
    return None


def _reach(model, predict):
    """Cells before an event that its re-arm evidence can depend on: the CUSUM
    memory and the windows of the expected level (trailing windows only).
    None when the predictor does not say how far back it looks."""
    memory = max((model.local[name].cusum_memory for name in model.names), default=0)
    if predict is None:
        return memory + RECOVERED_BASE_WINDOW + 1
    reach = getattr(predict, "reach", None)
    return None if reach is None else memory + reach


def _high_cells(model, aligned, times, ratio, reference, start, end, predict, distance_line):
    """Padding and the high flags of the event's cells on the padded grid."""
    inside = int(np.searchsorted(times, reference.confirmed_ms, side="right"))
    pad = max(QUIET_CELLS - inside, 0)
    step = aligned.step
    ext_start, ext_end = start + pad, end + pad
    reach = _reach(model, predict)
    if reach is None:
        lo, hi = 0, len(times) + pad
    else:
        lo = min(max(ext_start - reach, 0), max(ext_end, 0))
        hi = max(ext_end + 1, lo)
    # Cell times of the padded grid from `lo` to `hi`.
    first = int(times[0]) - pad * step
    cells = np.arange(lo, hi, dtype=np.int64)
    part_times = np.int64(first) + np.int64(step) * cells if pad else times[lo:hi]
    old = part_times <= reference.confirmed_ms
    witness = np.zeros(hi - lo)
    X = aligned.X
    for j, name in enumerate(model.names):
        local = model.local[name]
        column = X[:, j]
        center = reference.center[j]
        x = _extended(column, lo, hi, pad, center)
        filled = _filled(x, column, lo, pad, center)
        if predict is None:
            level = filled.copy()
            level[old] = center
            expected = baseline(level, RECOVERED_BASE_WINDOW)
        else:
            expected = predict(filled, part_times, reference, j, step)
        z = (filled - expected) / reference.scale[j]
        z[old] = 0.0
        value = window_cusum(z, local.cusum_k, local.cusum_memory) / local.norm["sequential"]
        value = value / model.sequential_threshold
        value[~np.isfinite(x)] = 0.0
        np.maximum(witness, value, out=witness)
    span = slice(ext_start - lo, ext_end - lo + 1)
    r = np.asarray(ratio)[start:end + 1]
    w = witness[span]
    high = ((w > 1.0) | (np.isfinite(r) & (r > distance_line))) & ~old[span]
    return pad, ext_start, ext_end, high


@checked(start=int, end=int, distance_line=float)
def _local_rearm(model, aligned, times, ratio, reference, start, end, *, predict=None,
                 distance_line=EXCURSION_RATIO):
    """Cell at which the event (start, end) first departs again from the quiet
    `reference`, or None when it never opens against it.

    The evidence is a windowed CUSUM per tag of the deviation from an expected
    level (the flat quiet level, or `predict`). The grid is padded in front
    with the reference's level so that at least `QUIET_CELLS` cells lie at or
    before its confirmation. Only the part of the grid whose trailing windows
    reach the event is computed.
    """
    times = np.asarray(times)
    if times.size == 0:
        return None
    pad, ext_start, ext_end, high = _high_cells(model, aligned, times, ratio, reference, start, end, predict,
                                                distance_line)
    hit = _opening(high, ext_start, ext_end, model.params.event)
    return None if hit is None else int(hit - pad)


@checked(tag=int, step=int, sequential_threshold=float)
def _quiet_trend(filled, times, reference, tag, step, local: LocalModel, sequential_threshold):
    """Expected level of one tag: a short rolling trend from the end of its
    quiet stretch, held for `TREND_HOLD_CELLS` cells once a sustained
    departure sets in, so the trend does not follow a real departure."""
    filled = np.asarray(filled, dtype=np.float64)
    if filled.size == 0:
        return filled.copy()
    times = np.asarray(times)
    recent = filled.copy()
    recent[times < reference.confirmed_ms - (QUIET_CELLS - 1) * step] = reference.center[tag]
    width = RECOVERED_TREND_WINDOW
    centre = baseline(recent, width)
    older = np.concatenate((np.full(min(width, centre.size), centre[0]), centre[:-width]))
    slope = (centre - older) / width
    predicted = centre + (width + 1) / 2 * slope

    z = (filled - predicted) / reference.scale[tag]
    z[times <= reference.confirmed_ms] = 0.0
    preliminary = window_cusum(z, local.cusum_k, local.cusum_memory) / local.norm["sequential"]
    preliminary = preliminary / sequential_threshold
    if not _all_finite(preliminary):
        raise ArithmeticError("non-finite recovered change evidence")

    n = z.size
    sustained = np.zeros(n, dtype=bool)
    for sign in (-1, 1):
        marks = (sign * z > local.cusum_k).astype(np.int64)
        counts = np.convolve(marks, np.ones(TREND_HOLD_RUN, dtype=np.int64), mode="full")[:n]
        sustained |= counts >= TREND_HOLD_RUN
    eligible = (preliminary > TREND_HOLD_TRIGGER) & sustained
    cells = np.arange(n)
    crossing = np.where(eligible & ~np.concatenate(([False], eligible[:-1])), cells, -1)
    latest = np.maximum.accumulate(np.concatenate(([-1], crossing[:-1])))
    active = (latest >= 0) & (cells - latest <= TREND_HOLD_CELLS)
    held = latest[active]
    predicted[active] = predicted[held] + slope[held] * (cells[active] - held)
    if not _all_finite(predicted):
        raise ArithmeticError("non-finite recovered trend prediction")
    return predicted


class _TrendPredictor:
    """The expected level of `trend_rearm`: `_quiet_trend` with the tag's
    local model. `reach` is how many cells before a cell its prediction and
    hold can depend on (the trend looks back two windows; a hold starts at
    most `TREND_HOLD_CELLS` cells back and needs the run and the cell before
    its crossing)."""

    reach = 2 * RECOVERED_TREND_WINDOW + TREND_HOLD_CELLS + TREND_HOLD_RUN + 2

    def __init__(self, model):
        self.model = model

    def __call__(self, filled, times, reference, j, step):
        local = self.model.local[self.model.names[j]]
        return _quiet_trend(filled, times, reference, j, step, local, self.model.sequential_threshold)


@checked(start=int, end=int, distance_line=float)
def trend_rearm(model, aligned, times, ratio, reference, start, end, *, distance_line=8.0):
    """`_local_rearm` against a trend-following expected level; an event whose
    trend evidence cannot be computed (not finite) opens at its first cell."""
    try:
        hit = _local_rearm(model, aligned, times, ratio, reference, start, end, predict=_TrendPredictor(model),
                           distance_line=distance_line)
    except ArithmeticError:
        return start
    return None if hit is None else int(hit)


# --- local and supplemental recovery -----------------------------------------

@checked(events=list, start_ms=int, through_ms=int, quiet_cells=(int, None), state_step=(int, None))
def local_recovery(model, aligned, events, distance, *, previous, start_ms, through_ms, rearm=None,
                   quiet_cells=None, state_step=None):
    """Drop the first event when it is the tail of an excursion that settled
    in the previous report (or move it to where it opens again), and end any
    event at its last excursion when a long quiet stretch follows it that
    never opens again against its own quiet level."""
    rearm = _local_rearm if rearm is None else rearm
    quiet_cells = LOCAL_QUIET_CELLS if quiet_cells is None else quiet_cells
    state_step = model.step if state_step is None else state_step
    before = _input(previous, start_ms, state_step, None)
    closed = None
    result = events
    if distance is not None:
        ratio = distance / model.threshold
        n = len(ratio)
        times = _cell_times(aligned.t0, aligned.step, n)
        first = _first_cell(times, start_ms)
        params = model.params.event
        X = aligned.X
        result = []
        for i, (a, b) in enumerate(events):
            touches = b >= n - params.open_n
            if before is not None and i == 0 and a - first < params.open_n and _all_finite(ratio[a:b + 1]):
                hit = rearm(model, aligned, times, ratio, before, a, b)
                if hit is None:
                    closed = before if touches else None
                    continue
                a = hit
            last = _quiet_end(ratio[a:b + 1], EXCURSION_RATIO, model.params.short_window, quiet_cells)
            if last is not None:
                end = a + last
                sample = X[end + 1:end + 1 + QUIET_CELLS]
                if len(sample) == QUIET_CELLS and _all_finite(sample):
                    reference = _quiet_reference(model, sample, int(times[end + QUIET_CELLS]))
                    if rearm(model, aligned, times, ratio, reference, end + QUIET_CELLS + 1, b) is None:
                        if touches:
                            closed = reference
                        b = end
            result.append((a, b))
    state = RecoveryState(start_ms, through_ms, before, closed)
    return result, state.preserve_newer(previous)


@checked(start_ms=int)
def _continuation_step(model, aligned: Aligned, previous, start_ms):
    """The gap allowed between reports: the model's step, or twice it when the
    new report starts one cell late and the missing cell can be bridged (every
    tag tolerates a held cell and the grid is fresh and complete around it)."""
    step = model.step
    if previous is None or previous.closed is None or start_ms <= previous.start_ms:
        return step
    through = previous.through_ms
    if not through + step < start_ms <= through + 2 * step:
        return step
    for name in model.names:
        if model.stale.get(name, 0) < 1:
            return step
    a = (through - aligned.t0) // step
    b = (start_ms - aligned.t0) // step
    if not 0 <= a < b < aligned.n:
        return step
    if not aligned.fresh[a].all() or not aligned.fresh[b].all() or not _all_finite(aligned.X[a:b + 1]):
        return step
    return 2 * step


def _observed_seed(model, fresh):
    """True when a stretch's freshness flags are clean enough for a reference:
    both ends fully fresh, and no tag held longer than it may be."""
    fresh = np.asarray(fresh, dtype=bool)
    if not fresh[0].all() or not fresh[-1].all():
        return False
    names = list(model.names)
    rows = np.arange(len(fresh))[:, None]
    last = np.maximum.accumulate(np.where(fresh[:, :len(names)], rows, -1), axis=0)
    stale = np.array([model.stale.get(name, 0) for name in names], dtype=np.int64)
    return not bool((rows - last > stale).any())


@checked(events=list, start_ms=int, through_ms=int)
def supplemental_recovery(model, aligned, events, distance, *, previous, start_ms, through_ms):
    """The local machine with the trend re-arm test, a shorter quiet run and a
    one-cell gap bridged between reports."""
    step = _continuation_step(model, aligned, previous, start_ms)
    return local_recovery(model, aligned, events, distance, previous=previous, start_ms=start_ms,
                          through_ms=through_ms, rearm=trend_rearm, quiet_cells=SUPPLEMENTAL_QUIET_CELLS,
                          state_step=step)


# --- settled and pending recovery --------------------------------------------

@checked(start=int, end=int)
def _settled_recovery(model, aligned, times, ratio, start, end, previous):
    """Count the quiet run from `start` to `end`, continuing a carried run.

    Returns (the event's end, state): (the cell before the run, its reference)
    once the run has lasted `PENDING_QUIET_CELLS` cells without opening again;
    (end, `PendingRecovery`) while it is shorter; (end, None) when no run can
    begin.
    """
    times = np.asarray(times)
    if previous is not None:
        counted = int(np.searchsorted(times, previous.last_ms, side="right"))
        start = min(end + 1, max(start, counted))
    while start <= end + 1:
        if previous is None:
            if end - start + 1 < QUIET_CELLS:
                return end, None
            reference = _quiet_reference(model, aligned.X[start:start + QUIET_CELLS],
                                         int(times[start + QUIET_CELLS - 1]))
            first_ms = int(times[start])
            count = end - start + 1
            last_ms = int(times[end])
            check = start + QUIET_CELLS
        else:
            reference = previous.reference
            first_ms = previous.first_ms
            count = previous.count + (end - start + 1)
            last_ms = int(times[end]) if start <= end else previous.last_ms
            check = start
        candidate = trend_rearm(model, aligned, times, ratio, reference, check, end)
        if candidate is not None:
            start = candidate + 1
            previous = None
            continue
        if count >= PENDING_QUIET_CELLS:
            return int(np.searchsorted(times, first_ms, side="left")) - 1, reference
        return end, PendingRecovery(int(count), reference, first_ms, last_ms)
    return end, None


@checked(events=list, start_ms=int, through_ms=int)
def pending_recovery(model, aligned, events, distance, *, previous, start_ms, through_ms):
    """Cut an event before the quiet run after its last excursion once that
    run has lasted `PENDING_QUIET_CELLS` cells, the run may begin in one report
    and settle in a later one; a carried settled reference drops the next
    report's first event when it never opens again."""
    before = None
    if previous is not None:
        before = previous.input_state(start_ms, _continuation_step(model, aligned, previous, start_ms), None)
    closed = None
    result = events
    if distance is not None:
        ratio = distance / model.threshold
        times = _cell_times(aligned.t0, aligned.step, aligned.n)
        first = _first_cell(times, start_ms)
        params = model.params.event
        X = aligned.X
        result = []
        for i, (a, b) in enumerate(events):
            touches = b >= aligned.n - params.open_n
            pending = None
            settle = None
            search = True
            if (before is not None and i == 0 and a - first < params.open_n and _all_finite(ratio[a:b + 1])
                    and _all_finite(X[a:b + 1])):
                if isinstance(before, PendingRecovery):
                    if not (ratio[a:b + 1] > EXCURSION_RATIO).any():
                        pending, settle, search = before, a, False
                else:
                    hit = trend_rearm(model, aligned, times, ratio, before, a, b)
                    if hit is None:
                        closed = before if touches else None
                        continue
                    a = hit
            if search:
                hit = _quiet_end(ratio[a:b + 1], EXCURSION_RATIO, model.params.short_window, 0)
                if hit is not None:
                    candidate = a + hit + 1
                    if _all_finite(X[candidate:b + 1]):
                        settle = candidate
            if settle is not None:
                settled, payload = _settled_recovery(model, aligned, times, ratio, settle, b, pending)
                if touches:
                    closed = payload
                b = min(b, settled)
            if b >= a:
                result.append((a, b))
    state = RecoveryState(start_ms, through_ms, before, closed)
    return result, state.preserve_newer(previous)


# --- observed reference and initial recovery ---------------------------------

@checked(start=int, end=int)
def _observed_reference(model, aligned: Aligned, start, end, distance=None):
    """Reference of the last `QUIET_CELLS` cells of [start, end), when that
    stretch is long enough, fully observed, fresh and healthy; else None."""
    if start < 0 or end > aligned.n or end - start < QUIET_CELLS:
        return None
    window = aligned.X[start:end]
    if not _all_finite(window):
        return None
    if not _observed_seed(model, aligned.fresh[start:end]):
        return None
    if distance is None:
        distance, _ = model.healthy_evidence(aligned)
    ratio = distance[start:end] / model.threshold
    if not _all_finite(ratio) or (ratio > 1.0).any():
        return None
    reference = _quiet_reference(model, window[-QUIET_CELLS:], aligned.t0 + (end - 1) * aligned.step)
    if not (_all_finite(reference.center) and _all_finite(reference.scale)):
        return None
    return reference


@checked(series=dict, start_ms=int)
def initial_seed(model, aligned, series, start_ms):
    """Reference of the last `QUIET_CELLS` cells of calibration data just
    before the report, for the first report after training; else None."""
    span = model.calibration_span_ms
    if span is None or start_ms <= span[1] or model.healthy_states is None:
        return None
    times = _cell_times(aligned.t0, aligned.step, aligned.n)
    end = _first_cell(times, start_ms)
    if end < QUIET_CELLS or times[end - QUIET_CELLS] < span[0] or times[end - 1] > span[1]:
        return None
    kept = {}
    for name, s in series.items():
        keep = (s.t_ms < start_ms) & (s.t_ms <= span[1])
        kept[name] = TagSeries(name, s.t_ms[keep], s.v[keep])
    recent = model.align(kept, t0=aligned.t0, t1=int(times[end - 1]))
    return _observed_reference(model, recent, recent.n - QUIET_CELLS, recent.n)


@checked(events=list, start_ms=int, through_ms=int)
def initial_recovery(model, aligned, events, distance, *, previous, start_ms, through_ms, seed=None):
    """Remove the report's first event when it is only the settling from a
    quiet reference known before the report (or shorten it to where it truly
    re-arms). The reference is the previous report's, or for the first report
    after training the `seed`."""
    reference = seed
    if previous is not None:
        reference = previous.input_state(start_ms, _continuation_step(model, aligned, previous, start_ms), None)
    closed = None
    result = list(events)
    if reference is not None and distance is not None and events:
        times = _cell_times(aligned.t0, aligned.step, aligned.n)
        cursor = _first_cell(times, start_ms)
        ratio = distance / model.threshold
        start, end = exact("events item", events[0], tuple)
        if start - cursor < model.params.short_window and _all_finite(ratio[start:end + 1]):
            rearm = trend_rearm(model, aligned, times, ratio, reference, start, end, distance_line=EXCURSION_RATIO)
            if rearm is None:
                del result[0]
                if end >= aligned.n - model.params.event.open_n:
                    closed = reference
            else:
                result[0] = (rearm, end)
    state = RecoveryState(start_ms, through_ms, reference, closed)
    return result, state.preserve_newer(previous)


# --- opening context and opening recovery ------------------------------------

@checked(a=int, first=int)
def _opening_context(a, first, forbidden, params: EventParams):
    """The `OBSERVED_QUIET_CELLS` cells just before the opening test of an
    event starting at `a`, or None when they reach before `first` or touch a
    forbidden cell."""
    right = a - params.open_n + 1
    left = right - OBSERVED_QUIET_CELLS
    if left < first or np.asarray(forbidden[left:right]).any():
        return None
    return slice(left, right)


@checked(events=list, first=int)
def opening_context_mask(forbidden, events, first, params: EventParams):
    """A copy of `forbidden` with the opening context of every event marked;
    each context is judged on `forbidden` as given."""
    mask = np.array(forbidden, copy=True)
    for item in events:
        a, _ = exact("events item", item, tuple)
        context = _opening_context(a, first, forbidden, params)
        if context is not None:
            mask[context] = True
    return mask


@checked(start=int, end=int)
def _native_confirmation(evidence, start, end, params: EventParams):
    """Cell from which the native evidence confirms the event: `start` when
    it cannot judge, None when it contradicts the event."""
    lo = max(start - params.open_n + 1, 0)
    if evidence is None:
        return start
    values = np.asarray(evidence)[lo:end + 1]
    if not _all_finite(values):
        return start
    hit = _opening(values > 1.0, lo, end, params)
    if hit is None:
        return None
    hit = max(hit, start)
    return hit if end - hit + 1 >= params.min_len else None


@checked(events=list, start_ms=int, through_ms=int)
def opening_recovery(model, aligned, events, distance, native_evidence, forbidden, *, previous, start_ms,
                     through_ms):
    """Judge how each event opened against a quiet reference from before it
    (the carried one for a first event near the report start, else one
    observed in its opening context): an event the native evidence does not
    confirm and the trend test explains as a recovery is removed; a carried
    reference may move an event's start to where it is confirmed."""
    reference = None
    if previous is not None:
        reference = previous.input_state(start_ms, _continuation_step(model, aligned, previous, start_ms), None)
    times = _cell_times(aligned.t0, aligned.step, aligned.n)
    cursor = _first_cell(times, start_ms)
    ratio = None if distance is None else distance / model.threshold
    params = model.params.event
    closed = None
    result = []
    for i, (start, end) in enumerate(events):
        seed = reference if i == 0 and start - cursor < model.params.short_window else None
        if seed is None and forbidden is not None and distance is not None:
            context = _opening_context(start, cursor, forbidden, params)
            if context is not None:
                seed = _observed_reference(model, aligned, context.start, context.stop, distance)
        if ratio is None or seed is None or not _all_finite(ratio[start:end + 1]):
            result.append((start, end))
            continue
        native = _native_confirmation(native_evidence, start, end, params)
        candidate = native
        if native is None or native != start:
            rearm = trend_rearm(model, aligned, times, ratio, seed, start, end, distance_line=1.0)
            if rearm is not None:
                candidate = rearm if native is None else min(native, rearm)
        if candidate is None:
            if end >= aligned.n - params.open_n:
                closed = seed
            continue
        if seed.confirmed_ms < start_ms:
            start = candidate
        result.append((start, end))
    state = RecoveryState(start_ms, through_ms, reference, closed)
    return result, state.preserve_newer(previous)
