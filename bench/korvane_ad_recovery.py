"""Benchmark of the six recovery machines, in the order the scoring of a
report applies them, on a full-budget grid of 381,300 cells x 10 tags with
200 planted events of 50 to 2,000 cells, half of them recovering, and a state
carried from a previous report.

Each case runs in a fresh interpreter so that its peak resident memory is its
own. Run from the repository root:

    /usr/bin/python3 bench/korvane_ad_recovery.py [case ...]
"""

import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "korvane_ad" / "tests"))

from korvane_ad_cases import main  # noqa: E402

CELLS, TAGS, EVENTS = 381_300, 10, 200


def _report():
    from recovery_model import STEP, T0, grid, make_model, quiet_values

    rng = np.random.default_rng(3)
    model = make_model(tags=TAGS, memory=30)
    X = quiet_values(CELLS, tags=TAGS, seed=4)
    # The first event, at the report start, is the quiet tail of an excursion
    # that settled in the previous report: the carried states judge it.
    events, cell = [(600, 700)], 800
    for k in range(1, EVENTS):
        length = int(rng.integers(50, 2001))
        recovers = k % 2 == 0
        excursion = max(length - 200, length // 3) if recovers else length
        X[cell:cell + excursion, k % TAGS] += 5.0
        events.append((cell, cell + length - 1))
        cell += length + int(rng.integers(50, 300))
    assert cell < CELLS
    aligned = grid(X)
    distance, _ = model.healthy_evidence(aligned)
    start_ms, through_ms = T0 + 600 * STEP, T0 + (CELLS - 1) * STEP
    return model, aligned, events, distance, start_ms, through_ms


def six_machines(chained=True):
    """confirmed, local, supplemental, initial, opening, pending; chained as
    the scoring applies them, or each on the planted events (so that every
    machine, not only the first, finds the recovering events whole)."""
    from korvane_ad import recovery as r
    from korvane_ad.recovery import RecoveryState

    model, aligned, events, distance, start_ms, through_ms = _report()
    quiet = r._quiet_reference(model, aligned.X[500:532], int(aligned.t0 + 599 * aligned.step))
    before = RecoveryState(start_ms - 10_000 * aligned.step, start_ms - aligned.step, None, quiet)
    native = distance / model.threshold
    forbidden = np.zeros(aligned.n, dtype=bool)
    close = 2.0 / model.threshold

    def run():
        common = dict(start_ms=start_ms, through_ms=through_ms)
        out, _ = r.confirmed_recovery(events, distance, previous=RecoveryState(before.start_ms, before.through_ms,
                                                                                False, True),
                                      t0=aligned.t0, step=aligned.step, opening=model.threshold, close_ratio=close,
                                      minimum=model.params.short_window, params=model.params.event, **common)
        out = out if chained else events
        out, _ = r.local_recovery(model, aligned, out, distance, previous=before, **common)
        out = out if chained else events
        out, _ = r.supplemental_recovery(model, aligned, out, distance, previous=before, **common)
        out = out if chained else events
        out, _ = r.initial_recovery(model, aligned, out, distance, previous=before, **common)
        out = out if chained else events
        mask = r.opening_context_mask(forbidden, out, 600, model.params.event)
        out, _ = r.opening_recovery(model, aligned, out, distance, native, mask, previous=before, **common)
        out = out if chained else events
        out, _ = r.pending_recovery(model, aligned, out, distance, previous=before, **common)
        cut = sum(1 for a, b in out if (a, b) not in events)
        print(f"{len(events)} events in, {len(out)} out, {cut} cut or moved", flush=True)

    return run


CASES = {"six machines 381,300 x 10": six_machines,
         "each machine alone": lambda: six_machines(chained=False)}

if __name__ == "__main__":
    main(CASES, __file__)
