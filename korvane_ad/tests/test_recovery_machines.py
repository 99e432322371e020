"""The six recovery machines, alone on small grids and across reports."""

import numpy as np
import pytest
from recovery_model import STEP, T0, grid, make_model, quiet_values, series_of

from korvane_ad import recovery as r
from korvane_ad.events import EventParams
from korvane_ad.recovery import PendingRecovery, QuietReference, RecoveryState

P = EventParams(open_k=3, open_n=5, min_len=2)
NAN = np.nan


def times_of(n):
    return T0 + STEP * np.arange(n, dtype=np.int64)


# --- confirmed recovery ------------------------------------------------------

def confirmed_ratio(cells=100):
    ratio = np.full(cells, 0.05)
    ratio[10:20], ratio[20], ratio[21:31] = 2.0, 5.0, 0.5
    return ratio


def confirmed(events, ratio, previous=None, start_cell=0):
    return r.confirmed_recovery(events, ratio, previous=previous, start_ms=T0 + start_cell * STEP,
                                through_ms=T0 + 99 * STEP, t0=T0, step=STEP, opening=1.0,
                                close_ratio=0.1, minimum=4, params=P)


@pytest.mark.parametrize("change, cells, expected, after", [
    (None, 100, (10, 30), False),
    (None, 84, (10, 30), True),
    (lambda x: x.__setitem__(20, 3.0), 100, (10, 80), False),
    (lambda x: x.__setitem__(20, 4.0), 100, (10, 80), False),
    (lambda x: x.__setitem__(50, NAN), 100, (10, 80), False),
])
def test_confirmed_cut(change, cells, expected, after):
    ratio = confirmed_ratio(cells)
    if change:
        change(ratio)
    events, state = confirmed([(10, 80)], ratio)
    assert events == [expected] and state.closed is after and state.before is False


def test_confirmed_without_distance_or_events():
    events = [(1, 2)]
    previous = RecoveryState(T0 - 50 * STEP, T0 - STEP, False, True)
    same, state = confirmed(events, None, previous)
    assert same is events
    assert state.before is True and state.closed is False
    assert confirmed(events, None, previous, start_cell=2)[1].before is False
    empty = []
    assert confirmed(empty, confirmed_ratio())[0] is not empty


def test_confirmed_continuation():
    previous = RecoveryState(T0 - 50 * STEP, T0 + 9 * STEP, False, True)
    ratio = np.full(100, 0.5)
    events, state = confirmed([(10, 50), (60, 70)], ratio, previous, start_cell=10)
    assert events == [(60, 70)] and state.before is True and state.closed is False
    assert confirmed([(10, 98)], ratio, previous, start_cell=10)[1].closed is True
    ratio[20:23] = 2.0
    assert confirmed([(10, 50)], ratio, previous, start_cell=10)[0] == [(22, 50)]
    ratio[30] = NAN
    assert confirmed([(10, 50)], ratio, previous, start_cell=10)[0] == [(10, 50)]
    assert confirmed([(5, 8), (10, 50)], np.full(100, 0.5), previous, start_cell=10)[0] == [(10, 50)]
    assert confirmed([(15, 20), (21, 50)], np.full(100, 0.5), previous, start_cell=10)[0] == [(15, 20), (21, 50)]


# --- local and supplemental recovery -----------------------------------------

def report(values, first_cell, cells, start_cell):
    """Grid, distance and times of a report over cells `first_cell` onwards of
    the values; the report window starts at cell `start_cell` of the values."""
    model = make_model(tags=values.shape[1])
    aligned = model.align(series_of(values), t0=T0 + first_cell * STEP, t1=T0 + (first_cell + cells - 1) * STEP)
    distance, _ = model.healthy_evidence(aligned)
    return model, aligned, distance, T0 + start_cell * STEP, T0 + (first_cell + cells - 1) * STEP


def planted(cells=1200, at=300, length=150, height=5.0, seed=0):
    values = quiet_values(cells, seed=seed)
    values[at:at + length] += height
    return values


def run(machine, model, aligned, events, distance, previous, start_ms, through_ms):
    return machine(model, aligned, events, distance, previous=previous, start_ms=start_ms, through_ms=through_ms)


@pytest.mark.parametrize("quiet_after, expected", [(150, (300, 449)), (95, (300, 394))])
def test_local_recovery_cuts_at_the_last_excursion(quiet_after, expected):
    values = planted()
    model, aligned, distance, start_ms, through_ms = report(values, 0, 450 + quiet_after, 200)
    events, state = run(r.local_recovery, model, aligned, [(300, 449 + quiet_after)], distance, None, start_ms,
                        through_ms)
    if quiet_after < r.LOCAL_QUIET_CELLS:
        assert events == [(300, 449 + quiet_after)] and state.closed is None
    else:
        assert events == [expected]
        assert state.closed == r._quiet_reference(model, aligned.X[450:482], T0 + 481 * STEP)


def test_local_recovery_reopening_keeps_the_event_whole():
    values = planted()
    values[560:600] += 3.0
    model, aligned, distance, start_ms, through_ms = report(values, 0, 600, 200)
    distance[560:600] = 2.0
    events, state = run(r.local_recovery, model, aligned, [(300, 599)], distance, None, start_ms, through_ms)
    assert events == [(300, 599)] and state.closed is None


def test_local_recovery_without_distance_returns_the_same_list():
    model, aligned, _, start_ms, through_ms = report(planted(), 0, 600, 200)
    events = [(300, 599)]
    carried = RecoveryState(start_ms - STEP, start_ms, None, QuietReference(np.ones(2), np.ones(2), 5))
    same, state = run(r.local_recovery, model, aligned, events, None, carried, start_ms + STEP, through_ms)
    assert same is events and state.before is carried.closed and state.closed is None
    same, state = run(r.supplemental_recovery, model, aligned, events, None, carried, start_ms + STEP, through_ms)
    assert same is events and state.closed is None


def test_supplemental_is_the_local_machine_with_the_trend_test(monkeypatch):
    calls = []
    monkeypatch.setattr(r, "local_recovery", lambda *args, **kwargs: calls.append((args, kwargs)) or "answer")
    monkeypatch.setattr(r, "_continuation_step", lambda *args: 120_000)
    assert r.supplemental_recovery("m", "g", [], None, previous=None, start_ms=5.5, through_ms=9) == "answer"
    assert calls == [(("m", "g", [], None), dict(previous=None, start_ms=5, through_ms=9, rearm=r.trend_rearm,
                                                   quiet_cells=44, state_step=120_000))]


@pytest.mark.parametrize("machine", [r.local_recovery, r.supplemental_recovery, r.pending_recovery,
                                     r.initial_recovery])
def test_machines_refuse_what_is_not_a_list(machine):
    with pytest.raises(TypeError):
        machine(None, None, ((1, 2),), None, previous=None, start_ms=0, through_ms=0)
    with pytest.raises(TypeError):
        machine(None, None, [], None, previous=None, start_ms=0)


# --- continuation step and observed seed -------------------------------------

THROUGH = T0 + 10 * STEP


@pytest.mark.parametrize("start_ms, change, expected", [
    (THROUGH + 60_000, None, 60_000),
    (THROUGH + 60_001, None, 120_000),
    (THROUGH + 120_000, None, 120_000),
    (THROUGH + 120_001, None, 60_000),
    (T0, None, 60_000),
    (THROUGH + 60_001, "closed", 60_000),
    (THROUGH + 60_001, "stale", 60_000),
    (THROUGH + 60_001, "missing", 60_000),
    (THROUGH + 60_001, "nan", 60_000),
    (THROUGH + 60_001, "held inside", 120_000),
    (THROUGH + 60_001, "held end", 60_000),
    (THROUGH + 60_001, "before grid", 60_000),
    (THROUGH + 60_001, "past grid", 60_000),
])
def test_continuation_step(start_ms, change, expected):
    model = make_model()
    aligned = grid(quiet_values(20))
    previous = RecoveryState(T0, THROUGH, None, QuietReference(np.ones(2), np.ones(2), 0))
    if change == "closed":
        previous = RecoveryState(T0, THROUGH, None, None)
    elif change == "stale":
        model.stale["tag1"] = 0
    elif change == "missing":
        del model.stale["tag0"]
    elif change == "nan":
        aligned.X[11, 1] = NAN
    elif change == "held inside":
        aligned = grid(quiet_values(20))
        aligned = grid(aligned.X, fresh=np.ones((20, 2), dtype=bool))
        aligned.fresh[11, 0] = False
        start_ms = THROUGH + 2 * STEP
    elif change == "held end":
        aligned.fresh[11, 0] = False
    elif change == "before grid":
        aligned = grid(aligned.X, t0=THROUGH + 1)
    elif change == "past grid":
        aligned = grid(aligned.X[:11])
    assert r._continuation_step(model, aligned, previous, start_ms) == expected


@pytest.mark.parametrize("a, b, expected", [
    ([1, 0, 1, 0, 1], [1, 1, 1, 1, 1], True),
    ([1, 0, 0, 1, 1], [1, 1, 1, 1, 1], False),
    ([1, 1, 1, 1, 1], [1, 1, 0, 1, 1], False),
    ([1, 1, 1, 1, 0], [1, 1, 1, 1, 1], False),
])
def test_observed_seed(a, b, expected):
    model = make_model()
    model.stale = {"tag0": 1}
    fresh = np.array([a, b], dtype=bool).T
    assert r._observed_seed(model, fresh) is expected


# --- settled and pending recovery --------------------------------------------

def settled(values, start, end, previous):
    model = make_model()
    aligned = grid(values)
    times = times_of(len(values))
    return model, r._settled_recovery(model, aligned, times, np.zeros(len(values)), start, end, previous)


def test_settled_recovery_counts_a_run():
    values = quiet_values(300)
    model, (end, state) = settled(values, 10, 40, None)
    assert (end, state) == (40, None)
    model, (end, state) = settled(values, 10, 41, None)
    reference = r._quiet_reference(model, values[10:42], T0 + 41 * STEP)
    assert (end, state) == (41, PendingRecovery(32, reference, T0 + 10 * STEP, T0 + 41 * STEP))
    assert settled(values, 10, 105, None)[1] == (9, reference)


@pytest.mark.parametrize("first_cell, new_cells, expected_end", [(-20, 6, -1), (3, 6, 2), (3, 0, None)])
def test_settled_recovery_continues_a_carried_run(first_cell, new_cells, expected_end):
    values = quiet_values(300)
    reference = r._quiet_reference(make_model(), values[:32], T0 + 9 * STEP)
    carried = PendingRecovery(90, reference, T0 + first_cell * STEP, T0 + 9 * STEP)
    _, (end, state) = settled(values, 0, 9 + new_cells, carried)
    if expected_end is None:
        assert (end, state) == (9, carried)
    else:
        assert (end, state) == (expected_end, reference)


def test_settled_recovery_restarts_after_a_reopening():
    values = quiet_values(300)
    values[60:] += 3.0
    model, (end, state) = settled(values, 10, 80, None)
    assert (end, state) == (80, None)
    model, (end, state) = settled(values, 10, 200, None)
    assert (end, state) == (62, r._quiet_reference(model, values[63:95], T0 + 94 * STEP))


def test_pending_run_settles_across_reports_and_drops_its_event():
    values = quiet_values(300)
    model = make_model()
    aligned = grid(values)
    reference = r._quiet_reference(model, values[:32], T0 - 60 * STEP)
    previous = RecoveryState(T0 - 100 * STEP, T0 + 9 * STEP, None,
                             PendingRecovery(90, reference, T0 - 90 * STEP, T0 + 9 * STEP))
    distance = np.full(300, 0.5)
    events, state = run(r.pending_recovery, model, aligned, [(0, 40), (100, 120)], distance, previous,
                        T0 + 10 * STEP, T0 + 299 * STEP)
    assert events == [(100, 120)] and state.before == previous.closed and state.closed is None
    distance[20] = 4.5
    events, _ = run(r.pending_recovery, model, aligned, [(0, 40)], distance, previous, T0 + 10 * STEP,
                    T0 + 299 * STEP)
    assert events == [(0, 40)]


@pytest.mark.parametrize("quiet_after", [150, 50, 0])
def test_pending_recovery_quiet_end(quiet_after):
    values = planted()
    model, aligned, distance, start_ms, through_ms = report(values, 0, 450 + quiet_after, 200)
    end = 449 + quiet_after
    events, state = run(r.pending_recovery, model, aligned, [(300, end)], distance, None, start_ms, through_ms)
    if quiet_after:
        reference = r._quiet_reference(model, aligned.X[450:482], T0 + 481 * STEP)
    if quiet_after == 150:
        assert events == [(300, 449)] and state.closed == reference
    elif quiet_after == 50:
        assert events == [(300, end)]
        assert state.closed == PendingRecovery(50, reference, T0 + 450 * STEP, T0 + end * STEP)
    else:
        assert events == [(300, end)] and state.closed is None


def test_pending_recovery_drops_the_tail_of_a_settled_event():
    model, aligned, distance, start_ms, through_ms = report(quiet_values(300), 0, 300, 10)
    carried = r._quiet_reference(model, aligned.X[:32], T0 + 9 * STEP)
    previous = RecoveryState(T0 - 100 * STEP, T0 + 9 * STEP, None, carried)
    for end, closed in [(40, None), (299, carried)]:
        events, state = run(r.pending_recovery, model, aligned, [(10, end)], distance, previous, start_ms,
                            through_ms)
        assert events == [] and state.closed == closed
    events, state = run(r.pending_recovery, model, aligned, [(15, 40)], distance, previous, start_ms, through_ms)
    assert events == [(15, 40)]


# --- observed reference, initial seed, initial recovery ----------------------

def observed(values, start, end, distance=None, model=None):
    model = model or make_model()
    return r._observed_reference(model, grid(values), start, end, distance)


@pytest.mark.parametrize("start, end, change, ok", [
    (10, 42, None, True), (10, 41, None, False), (0, 60, None, True), (-1, 40, None, False), (10, 61, None, False),
    (10, 60, "nan early", False), (10, 60, "ratio 1", True), (10, 60, "ratio above", False),
    (10, 60, "ratio nan", False),
])
def test_observed_reference(start, end, change, ok):
    values = quiet_values(60)
    distance = np.full(60, 0.5)
    if change == "nan early":
        values[11, 0] = NAN
    elif change:
        distance[20] = {"ratio 1": 1.0, "ratio above": 1.0000001, "ratio nan": NAN}[change]
    model = make_model()
    quiet = observed(values, start, end, distance, model)
    if ok:
        assert quiet == r._quiet_reference(model, values[end - 32:end], T0 + (end - 1) * STEP)
    else:
        assert quiet is None


def test_observed_reference_computes_the_distance_when_not_given():
    model = make_model()
    assert observed(quiet_values(60), 0, 60, model=model) is not None and model.evidence_calls == [60]


@pytest.mark.parametrize("start_cell, span_end_cell, late_value, expected", [
    (100, 99, False, True), (100, 100, False, False), (100, 98, False, False), (100, 99, True, True),
])
def test_initial_seed(start_cell, span_end_cell, late_value, expected):
    values = quiet_values(200)
    if late_value:
        values[span_end_cell + 1:, 0] = 50.0
    model = make_model()
    model.calibration_span_ms = (T0, T0 + span_end_cell * STEP)
    model.healthy_states = "fitted"
    series = series_of(values)
    aligned = model.align(series, t0=T0, t1=T0 + 199 * STEP)
    seed = r.initial_seed(model, aligned, series, T0 + start_cell * STEP)
    if expected:
        assert seed == r._quiet_reference(model, values[start_cell - 32:start_cell], T0 + (start_cell - 1) * STEP)
    else:
        assert seed is None
    model.healthy_states = None
    assert r.initial_seed(model, aligned, series, T0 + start_cell * STEP) is None


def initial(events, seed=None, previous=None, start_cell=10, cells=300):
    model, aligned, distance, start_ms, through_ms = report(quiet_values(cells), 0, cells, start_cell)
    seed = seed or r._quiet_reference(model, aligned.X[:32], T0 + 9 * STEP)
    return seed, r.initial_recovery(model, aligned, events, distance, previous=previous, start_ms=start_ms,
                                    through_ms=through_ms, seed=seed)


@pytest.mark.parametrize("events, expected, closes", [
    ([(10, 40), (50, 60)], [(50, 60)], False),
    ([(10, 299)], [], True),
    ([(14, 40)], [(14, 40)], False),
    ([(13, 40)], [], False),
    ([], [], False),
])
def test_initial_recovery(events, expected, closes):
    seed, (result, state) = initial(events)
    assert result == expected and result is not events
    assert state.before == seed and (state.closed == seed if closes else state.closed is None)


def test_initial_recovery_state():
    model, aligned, distance, start_ms, through_ms = report(quiet_values(300), 0, 300, 10)
    seed = r._quiet_reference(model, aligned.X[:32], T0 + 9 * STEP)
    events = [(10, 40)]
    result, state = r.initial_recovery(model, aligned, events, distance, previous=None, start_ms=start_ms,
                                       through_ms=through_ms)
    assert result == events and state.before is None and state.closed is None
    gone = RecoveryState(start_ms - 100 * STEP, start_ms - 2 * STEP - 1, None, seed)
    result, _ = r.initial_recovery(model, aligned, events, distance, previous=gone, start_ms=start_ms,
                                   through_ms=through_ms, seed=seed)
    assert result == events
    again = RecoveryState(start_ms, through_ms, seed, None)
    result, state = r.initial_recovery(model, aligned, events, distance, previous=again, start_ms=start_ms,
                                       through_ms=through_ms)
    assert result == [] and state == again
    with pytest.raises(TypeError):
        r.initial_recovery(model, aligned, [[10, 40]], distance, previous=again, start_ms=start_ms,
                           through_ms=through_ms)


def test_initial_recovery_moves_the_event_to_the_rearm(monkeypatch):
    monkeypatch.setattr(r, "trend_rearm", lambda *args, distance_line: 25 if distance_line == 4.0 else None)
    assert initial([(10, 40)])[1][0] == [(25, 40)]


# --- opening context and opening recovery ------------------------------------

@pytest.mark.parametrize("a, first, forbid, expected", [
    (100, 0, None, slice(32, 96)),
    (100, 32, None, slice(32, 96)),
    (100, 33, None, None),
    (100, 0, 50, None),
    (100, 0, 96, slice(32, 96)),
])
def test_opening_context(a, first, forbid, expected):
    forbidden = np.zeros(200, dtype=bool)
    if forbid is not None:
        forbidden[forbid] = True
    assert r._opening_context(a, first, forbidden, P) == expected


def test_opening_context_mask():
    forbidden = np.zeros(200, dtype=bool)
    forbidden[190] = True
    mask = r.opening_context_mask(forbidden, [(100, 110), (120, 130)], 0, P)
    expected = forbidden.copy()
    expected[32:116] = True
    np.testing.assert_array_equal(mask, expected)
    assert forbidden.sum() == 1
    np.testing.assert_array_equal(r.opening_context_mask(forbidden, [], 0, P), forbidden)
    with pytest.raises(TypeError):
        r.opening_context_mask(forbidden, [[100, 110]], 0, P)


@pytest.mark.parametrize("evidence, start, end, expected", [
    (None, 10, 40, 10),
    ({20: NAN}, 10, 40, 10),
    ({range(6, 41): 2.0}, 10, 40, 10),
    ({range(20, 41): 2.0}, 10, 40, 22),
    ({range(20, 41): 2.0}, 10, 22, None),
    ({}, 10, 40, None),
    ({range(0, 3): 2.0, 1: NAN}, 2, 40, 2),
    ({range(0, 3): 2.0}, 2, 40, 2),
    ({range(0, 3): 2.0}, 5, 40, None),
])
def test_native_confirmation(evidence, start, end, expected):
    if evidence is not None:
        values = np.zeros(60)
        for cells, value in evidence.items():
            values[cells if isinstance(cells, int) else slice(cells.start, cells.stop)] = value
        evidence = values
    assert r._native_confirmation(evidence, start, end, P) == expected


def opening(events, native, rearm, monkeypatch, carried=True, forbidden=None, cells=300):
    model, aligned, distance, start_ms, through_ms = report(quiet_values(cells), 0, cells, 100)
    seed = r._quiet_reference(model, aligned.X[60:92], T0 + 91 * STEP)
    previous = RecoveryState(T0, start_ms - STEP, None, seed) if carried else None
    monkeypatch.setattr(r, "trend_rearm", lambda *args, distance_line: rearm if distance_line == 1.0 else -1)
    result, state = r.opening_recovery(model, aligned, events, distance, native, forbidden, previous=previous,
                                       start_ms=start_ms, through_ms=through_ms)
    return seed, result, state


def evidence_from(cell, cells=300):
    values = np.zeros(cells)
    values[cell:] = 2.0
    return values


@pytest.mark.parametrize("native, rearm, expected", [
    (evidence_from(90), None, [(102, 200)]),
    (evidence_from(110), 106, [(106, 200)]),
    (evidence_from(110), None, [(112, 200)]),
    (np.zeros(300), None, []),
    (np.zeros(300), 130, [(130, 200)]),
])
def test_opening_recovery_on_the_carried_reference(native, rearm, expected, monkeypatch):
    seed, result, state = opening([(102, 200)], native, rearm, monkeypatch)
    assert result == expected and state.before == seed and state.closed is None


@pytest.mark.parametrize("native, rearm, expected", [
    (evidence_from(110), 106, [(200, 260)]),
    (np.zeros(300), None, []),
])
def test_opening_recovery_on_an_observed_context(native, rearm, expected, monkeypatch):
    forbidden = np.zeros(300, dtype=bool)
    _, result, state = opening([(200, 260)], evidence_from(210) if expected else native, rearm, monkeypatch,
                               carried=False, forbidden=forbidden)
    assert result == expected and state.closed is None
    _, result, state = opening([(200, 298)], np.zeros(300), None, monkeypatch, carried=False, forbidden=forbidden)
    assert result == [] and state.closed is not None and state.closed.confirmed_ms == T0 + 195 * STEP


def test_opening_recovery_without_a_reference_keeps_every_event(monkeypatch):
    events = [(102, 200), (250, 298)]
    _, result, state = opening(events, np.zeros(300), None, monkeypatch, carried=False)
    assert result == events and result is not events and state.closed is None


# --- across reports ----------------------------------------------------------

MACHINES = {
    "confirmed": lambda model, aligned, events, distance, **kw: r.confirmed_recovery(
        events, distance, t0=aligned.t0, step=aligned.step, opening=model.threshold, close_ratio=2.0,
        minimum=model.params.short_window, params=model.params.event, **kw),
    "local": r.local_recovery,
    "supplemental": r.supplemental_recovery,
    "pending": r.pending_recovery,
}
BRIDGED = {"confirmed": False, "local": False, "supplemental": True, "pending": True}


@pytest.mark.parametrize("name", sorted(MACHINES))
def test_a_recovery_near_the_end_of_a_report_drops_the_next_reports_tail(name):
    machine = MACHINES[name]
    values = planted()
    model, aligned, distance, start_ms, through_ms = report(values, 0, 600, 200)
    events, first_state = machine(model, aligned, [(300, 599)], distance, previous=None, start_ms=start_ms,
                                  through_ms=through_ms)
    assert events == [(300, 449)] and first_state.closed

    def second(start_cell, previous):
        model, aligned, distance, start_ms, through_ms = report(values, 300, 600, start_cell)
        first = start_cell - 300
        return machine(model, aligned, [(first, first + 40), (first + 100, first + 200)], distance,
                       previous=previous, start_ms=start_ms, through_ms=through_ms)

    events, state = second(600, first_state)
    assert events == [(400, 500)] and state.before == first_state.closed
    assert second(600, state) == (events, state)
    assert second(602, first_state)[0] == [(302, 342), (402, 502)]
    bridged = second(601, first_state)[0]
    assert bridged == ([(401, 501)] if BRIDGED[name] else [(301, 341), (401, 501)])


def test_initial_machine_hands_a_removed_running_event_to_the_next_report():
    values = quiet_values(1200)
    model, aligned, distance, start_ms, through_ms = report(values, 0, 600, 200)
    seed = r._quiet_reference(model, aligned.X[160:192], T0 + 191 * STEP)
    events, state = r.initial_recovery(model, aligned, [(200, 599)], distance, previous=None, start_ms=start_ms,
                                       through_ms=through_ms, seed=seed)
    assert events == [] and state.closed == seed
    model, aligned, distance, start_ms, through_ms = report(values, 300, 600, 600)
    events, state = r.initial_recovery(model, aligned, [(300, 340)], distance, previous=state, start_ms=start_ms,
                                       through_ms=through_ms)
    assert events == [] and state.before == seed
