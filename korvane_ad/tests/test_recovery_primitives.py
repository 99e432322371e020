"""Recovery records, the opening and quiet-end rules, and the re-arm tests."""

import dataclasses

import numpy as np
import pytest
from recovery_model import STEP, T0, grid, make_model, quiet_values

from korvane_ad import recovery as r
from korvane_ad.events import EventParams
from korvane_ad.lifecycle import load_artifact, save_artifact
from korvane_ad.recovery import PendingRecovery, QuietReference, RecoveryState

P = EventParams(open_k=3, open_n=5, min_len=2)


def ref(center=(10.0, 10.0), scale=(0.1, 0.1), confirmed_ms=T0 - STEP):
    return QuietReference(np.array(center, dtype=float), np.array(scale, dtype=float), confirmed_ms)


# --- records -----------------------------------------------------------------

def test_records_are_immutable_values():
    a = RecoveryState(1, 2, ref(), PendingRecovery(3, ref(), 4, 5))
    b = RecoveryState(1, 2, ref(), PendingRecovery(3, ref(), 4, 5))
    assert a == b and a is not b
    assert a != RecoveryState(1, 2, ref(), PendingRecovery(3, ref(center=(10.0, 9.0)), 4, 5))
    assert ref(center=(np.nan, 1.0)) == ref(center=(np.nan, 1.0))
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.closed = None
    assert RecoveryState.__module__ == QuietReference.__module__ == PendingRecovery.__module__ == "korvane_ad.recovery"
    assert [f.name for f in dataclasses.fields(PendingRecovery)] == ["count", "reference", "first_ms", "last_ms"]


@pytest.mark.parametrize("start_ms, expected", [
    (1000, "before"), (5000, "closed"), (5060, "closed"), (5061, "fresh"), (4999, "fresh"), (999, "fresh"),
    (5060.9, "closed"),
])
def test_input_state(start_ms, expected):
    state = RecoveryState(1000, 5000, "before", "closed")
    assert state.input_state(start_ms, 60, "fresh") == expected


def test_input_state_refuses_a_non_number():
    with pytest.raises(TypeError, match="start_ms"):
        RecoveryState(1000, 5000, 1, 2).input_state("5000", 60, 0)


@pytest.mark.parametrize("new, stored, keeps_new", [
    ((1000, 6000), (1000, 5000), True),
    ((1000, 4000), (1000, 5000), False),
    ((1000, 5000), (1000, 5000), True),
    ((5000, 9000), (1000, 5000), True),
    ((3000, 9000), (1000, 5000), False),
    ((500, 9000), (1000, 5000), False),
])
def test_preserve_newer(new, stored, keeps_new):
    new, stored = RecoveryState(*new, 1, 2), RecoveryState(*stored, 3, 4)
    assert new.preserve_newer(stored) is (new if keeps_new else stored)
    assert new.preserve_newer(None) is new


def test_states_travel_inside_a_stored_model(tmp_path):
    quiet = ref(center=(10.0, np.nan), scale=(0.1, 0.25))
    carrier = {"recovery_state": RecoveryState(1000, 5000, False, True),
               "local_recovery_state": RecoveryState(1000, 5000, None, quiet),
               "pending_recovery_state": RecoveryState(1000, 5000, quiet, PendingRecovery(40, quiet, 900, 5000))}
    path = str(tmp_path / "model.joblib")
    save_artifact({"model": carrier}, path)
    loaded, problem = load_artifact(path)
    assert problem == ""
    assert loaded["model"] == carrier
    back = loaded["model"]["pending_recovery_state"].closed.reference
    np.testing.assert_array_equal(back.center, quiet.center)
    assert back.center.dtype == np.float64


def test_constants():
    assert (r.EXCURSION_RATIO, r.QUIET_CELLS, r.OBSERVED_QUIET_CELLS, r.LOCAL_QUIET_CELLS,
            r.SUPPLEMENTAL_QUIET_CELLS, r.PENDING_QUIET_CELLS, r.RECOVERED_BASE_WINDOW,
            r.RECOVERED_TREND_WINDOW, r.TREND_HOLD_TRIGGER, r.TREND_HOLD_RUN,
            r.TREND_HOLD_CELLS) == (4.0, 32, 64, 96, 44, 96, 61, 15, 0.75, 5, 16)


# --- opening, quiet end, quiet reference -------------------------------------

F, T = False, True


@pytest.mark.parametrize("high, start, end, expected", [
    ([F, F, T, T, T, F, F, F, F, F], 100, 109, 104),
    ([F, F, T, T, T, F, F, F, F, F], 100, 104, None),
    ([F, F, T, T, T, F, F, F, F, F], 100, 105, 104),
    ([T, T, T, F, F], 7, 11, 9),
    ([T, F, T, F, F, T, F, T], 0, 7, None),
    ([F] * 6, 0, 5, None),
])
def test_opening(high, start, end, expected):
    assert r._opening(np.array(high), start, end, P) == expected


def test_opening_of_nothing_reads_no_parameters():
    assert r._opening(np.zeros(0, dtype=bool), 3, 2, None) is None


NAN, INF = np.nan, np.inf


@pytest.mark.parametrize("values, minimum, quiet, expected", [
    ([5, 5, 0.5, 0.4, 0.3], 2, 3, 1),
    ([5, 5, 0.5, 0.4, 0.3], 2, 4, None),
    ([5, 5, 0.5, 0.4, 0.3], 3, 3, None),
    ([5, 5, 0.5, 0.4, NAN], 2, 3, None),
    ([0.5, 0.9, 1.0, 0.4, 0.3], 0, 0, None),
    ([5, INF, 0.5, 0.4, 0.3], 1, 3, None),
    ([INF, 5, 0.5, 0.4, 0.3], 1, 3, 1),
])
def test_quiet_end(values, minimum, quiet, expected):
    assert r._quiet_end(np.array(values, dtype=float), 1.0, minimum, quiet) == expected


def test_quiet_reference_floors_the_spread_at_the_residual_scale():
    model = make_model(tags=2, resid_scale=0.5)
    sample = np.column_stack([np.linspace(9, 11, 32), quiet_values(32, tags=1)[:, 0]])
    sample[5, 1] = np.nan
    quiet = r._quiet_reference(model, sample, 123.9)
    assert quiet.center[0] == pytest.approx(10.0) and np.isnan(quiet.center[1])
    assert quiet.scale[0] > 0.5 and quiet.scale[1] == 0.5
    assert quiet.confirmed_ms == 123 and isinstance(quiet.confirmed_ms, int)


# --- local rearm -------------------------------------------------------------

def stepped(cells=200, at=100, height=2.0, tags=2):
    X = np.full((cells, tags), 10.0)
    X[at:, 0] += height
    return X


def rearm_inputs(X, confirmed_cell, ratio=None):
    model = make_model(tags=X.shape[1])
    times = T0 + STEP * np.arange(len(X), dtype=np.int64)
    ratio = np.zeros(len(X)) if ratio is None else ratio
    return model, grid(X), times, ratio, ref(center=[10.0] * X.shape[1], scale=[0.1] * X.shape[1],
                                             confirmed_ms=T0 + confirmed_cell * STEP)


@pytest.mark.parametrize("confirmed_cell", [60, 0, -500])
def test_local_rearm_finds_the_departure_on_the_callers_grid(confirmed_cell):
    model, aligned, times, ratio, quiet = rearm_inputs(stepped(), confirmed_cell)
    assert r._local_rearm(model, aligned, times, ratio, quiet, 70, 199) == 102
    assert r._local_rearm(model, aligned, times, ratio, quiet, 70, 101) is None


def test_local_rearm_edge_cells():
    model, aligned, times, _, quiet = rearm_inputs(np.full((200, 2), 10.0), 60)
    ratio = np.full(200, 4.0)
    assert r._local_rearm(model, aligned, times, ratio, quiet, 70, 199) is None
    ratio[40:] = 4.5
    ratio[90] = np.nan
    assert r._local_rearm(model, aligned, times, ratio, quiet, 40, 199) == 63
    assert r._local_rearm(model, aligned, times, ratio, quiet, 40, 199, distance_line=5.0) is None
    assert r._local_rearm(model, aligned, np.zeros(0, dtype=np.int64), None, None, 0, 1) is None


def test_local_rearm_default_line_is_fixed_when_the_module_loads(monkeypatch):
    model, aligned, times, _, quiet = rearm_inputs(np.full((200, 2), 10.0), 60)
    ratio = np.full(200, 4.5)
    monkeypatch.setattr(r, "EXCURSION_RATIO", 100.0)
    assert r._local_rearm(model, aligned, times, ratio, quiet, 70, 199) == 72


def test_local_rearm_missing_reading_gives_no_evidence_and_a_predictor_replaces_the_baseline():
    X = stepped()
    # Readings of the departed tag only every third cell: the evidence of the
    # cells between (filled forward) does not count, so 3 of 5 never high.
    X[100:, 0][np.arange(100) % 3 != 0] = np.nan
    model, aligned, times, ratio, quiet = rearm_inputs(X, 60)
    assert r._local_rearm(model, aligned, times, ratio, quiet, 70, 199) is None

    seen = []

    def follow(filled, t, reference, j, step):
        seen.append((j, step, reference is quiet, len(filled) == len(t)))
        return filled

    model, aligned, times, ratio, quiet = rearm_inputs(stepped(), 60)
    assert r._local_rearm(model, aligned, times, ratio, quiet, 70, 199, predict=follow) is None
    assert seen == [(0, STEP, True, True), (1, STEP, True, True)]


def random_case(seed):
    rng = np.random.default_rng(seed)
    cells, tags = int(rng.integers(300, 900)), int(rng.integers(1, 4))
    X = 10 + np.cumsum(rng.normal(scale=0.02, size=(cells, tags)), axis=0) + rng.normal(scale=0.05,
                                                                                         size=(cells, tags))
    for _ in range(int(rng.integers(1, 5))):
        a = int(rng.integers(0, cells - 20))
        X[a:a + int(rng.integers(5, 200)), int(rng.integers(tags))] += rng.normal(scale=1.0)
    X[1:][rng.random((cells - 1, tags)) < 0.05] = np.nan
    model = make_model(tags=tags, memory=int(rng.integers(0, 40)), cusum_k=float(rng.uniform(0, 1)),
                       sequential_threshold=float(rng.uniform(0.5, 6)))
    times = T0 + STEP * np.arange(cells, dtype=np.int64)
    ratio = np.abs(rng.normal(scale=3.0, size=cells))
    ratio[rng.random(cells) < 0.05] = np.nan
    confirmed = int(rng.integers(-100, cells // 2))
    quiet = QuietReference(10 + rng.normal(scale=0.05, size=tags), rng.uniform(0.05, 0.2, size=tags),
                           T0 + confirmed * STEP)
    start = int(rng.integers(0, cells - 1))
    end = int(rng.integers(start, cells))
    return model, grid(X), times, ratio, quiet, start, end


@pytest.mark.parametrize("seed", range(12))
def test_rearm_on_the_part_of_the_grid_that_reaches_the_event_equals_the_whole_grid(seed, monkeypatch):
    model, aligned, times, ratio, quiet, start, end = random_case(seed)
    cases = [(None, 4.0), (r._TrendPredictor(model), 8.0), (r._TrendPredictor(model), 1.0)]
    trimmed = [r._high_cells(model, aligned, times, ratio, quiet, start, end, p, line) for p, line in cases]
    answers = [r._local_rearm(model, aligned, times, ratio, quiet, start, end, predict=p, distance_line=line)
               for p, line in cases]
    monkeypatch.setattr(r, "_reach", lambda model, predict: None)
    for (p, line), part, answer in zip(cases, trimmed, answers):
        whole = r._high_cells(model, aligned, times, ratio, quiet, start, end, p, line)
        assert part[:3] == whole[:3]
        np.testing.assert_array_equal(part[3], whole[3])
        assert answer == r._local_rearm(model, aligned, times, ratio, quiet, start, end, predict=p,
                                        distance_line=line)


# --- trend rearm -------------------------------------------------------------

def test_quiet_trend_of_nothing_and_of_a_flat_level():
    local = make_model().local["tag0"]
    empty = r._quiet_trend(np.zeros(0), np.zeros(0, dtype=np.int64), ref(), 0, STEP, local, 1.0)
    assert empty.size == 0
    times = T0 + STEP * np.arange(100, dtype=np.int64)
    flat = r._quiet_trend(np.full(100, 10.0), times, ref(confirmed_ms=T0 + 50 * STEP), 0, STEP, local, 1.0)
    np.testing.assert_allclose(flat, 10.0)


def test_quiet_trend_holds_the_trend_through_a_sustained_departure():
    local = make_model(cusum_k=0.5, memory=30).local["tag0"]
    times = T0 + STEP * np.arange(200, dtype=np.int64)
    x = np.full(200, 10.0)
    x[120:] += 0.05 * np.arange(80) ** 1.5
    held = r._quiet_trend(x, times, ref(confirmed_ms=T0 + 60 * STEP), 0, STEP, local, 1.0)
    # Without the hold the rolling trend would chase the departure; held, it
    # stays on the line it had where the departure was first sustained.
    assert (x[130:140] - held[130:140] > 0.5).all()


@pytest.mark.filterwarnings("ignore:invalid value encountered")
@pytest.mark.parametrize("nan_cells, message", [
    (slice(70, 71), None),
    (slice(0, 25), "non-finite recovered trend prediction"),
])
def test_quiet_trend_refuses_non_finite_results(nan_cells, message):
    local = make_model().local["tag0"]
    times = T0 + STEP * np.arange(100, dtype=np.int64)
    x = np.full(100, 10.0)
    x[nan_cells] = np.nan
    x = r.ffill(x)
    quiet = ref(confirmed_ms=T0 + 40 * STEP)
    if message is None:
        r._quiet_trend(x, times, quiet, 0, STEP, local, 1.0)
        quiet = ref(scale=(0.0, 0.1), confirmed_ms=T0 + 40 * STEP)
        message = "non-finite recovered change evidence"
    with pytest.raises(ArithmeticError, match=message):
        r._quiet_trend(x, times, quiet, 0, STEP, local, 1.0)


@pytest.mark.parametrize("error, answer", [
    (ArithmeticError("non-finite recovered change evidence"), 70),
    (ArithmeticError("non-finite recovered trend prediction"), 70),
    (ZeroDivisionError("division by zero"), 70),
    (KeyError("tag0"), KeyError),
])
def test_trend_rearm_turns_arithmetic_errors_into_the_first_cell(error, answer, monkeypatch):
    model, aligned, times, ratio, quiet = rearm_inputs(np.full((200, 2), 10.0), 60)

    def fail(*args):
        raise error

    monkeypatch.setattr(r, "_quiet_trend", fail)
    if answer is KeyError:
        with pytest.raises(KeyError):
            r.trend_rearm(model, aligned, times, ratio, quiet, 70, 199)
    else:
        assert r.trend_rearm(model, aligned, times, ratio, quiet, 70.9, 199) == answer


def test_trend_rearm_compares_the_ratio_with_eight_by_default():
    model, aligned, times, _, quiet = rearm_inputs(np.full((200, 2), 10.0), 60)
    assert r.trend_rearm(model, aligned, times, np.full(200, 7.9), quiet, 70, 199) is None
    assert r.trend_rearm(model, aligned, times, np.full(200, 8.1), quiet, 70, 199) == 72
    assert r.trend_rearm(model, aligned, times, np.full(200, 7.9), quiet, 70, 199, distance_line=4.0) == 72
    model, aligned, times, ratio, quiet = rearm_inputs(stepped(), 60)
    assert r.trend_rearm(model, aligned, times, ratio, quiet, 70, 199) == 102
