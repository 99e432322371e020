"""Benchmark of the analysis run on budget-sized windows.

Each case runs in a fresh interpreter so that its wall time and peak resident
memory are its own; the time is split into scoring (alignment, evidence,
events), the recovery chain and result assembly. Run from the repository root:

    /usr/bin/python3 bench/korvane_ad_scoring.py [case ...]
"""

import resource
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from korvane_ad import budget, pipeline, scoring  # noqa: E402
from korvane_ad.series import Quality, TagSeries  # noqa: E402

T0 = 1_700_000_000_000


def dataset(tags, steps, step_ms, events=0, seed=0):
    rng = np.random.default_rng(seed)
    t = T0 + step_ms * np.arange(steps, dtype=np.int64)
    common = np.cumsum(rng.normal(scale=0.02, size=steps)) + rng.normal(size=steps)
    series = {}
    for j in range(tags):
        name = f"tag{j:04d}"
        series[name] = TagSeries(name, t.copy(), 10.0 * j + (1 + j % 3) * common + rng.normal(scale=0.3, size=steps))
    # planted steps in the last half (the window), one tag each
    for k, first in enumerate(np.linspace(steps // 2, steps - 400, events).astype(int)):
        series[f"tag{k % tags:04d}"].v[first:first + 120] += 5.0
    return series, {name: Quality() for name in series}


def prepared(tags, steps, step_ms, events):
    series, quality = dataset(tags, steps, step_ms, events)
    start, end = pipeline.bounds(series)
    cut = int(start + 0.5 * (end - start))
    before = {k: TagSeries(k, s.t_ms[s.t_ms < cut], s.v[s.t_ms < cut]) for k, s in series.items()}
    artifact = pipeline.train(before, quality, None, cut, None, True)
    return lambda: pipeline.analyze(series, quality, artifact, cut)


def full_budget():
    """analyze: 10 tags x 381,300 steps of 1 s, 20 planted events."""
    return prepared(10, budget.cell_cap(10), 1000, 20)


def widest():
    """analyze: 6,989 tags x 1,200 steps of 60 s."""
    return prepared(6989, 1200, 60_000, 0)


CASES = {"analyze_full_budget": full_budget, "analyze_widest": widest}


def _timed(module, name, bucket):
    real = getattr(module, name)

    def wrapper(*args, **kwargs):
        start = time.perf_counter()
        try:
            return real(*args, **kwargs)
        finally:
            bucket[0] += time.perf_counter() - start
    setattr(module, name, wrapper)


def measure(name):
    run = CASES[name]()
    score, chain = [0.0], [0.0]
    _timed(pipeline, "score_window", score)
    _timed(scoring, "_recovery_chain", chain)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    result, _ = run()
    total = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{name:20s} {total:7.2f} s (scoring {score[0] - chain[0]:.2f}, recovery chain {chain[0]:.2f}, "
          f"assembly {total - score[0]:.2f})   peak RSS {after / 1024:.0f} MiB ({before / 1024:.0f} before)   "
          f"{result['analysisStatus']}, {len(result['events'])} events, {result['spikeCount']} spikes", flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--one":
        measure(sys.argv[2])
    else:
        for case in sys.argv[1:] or CASES:
            subprocess.run([sys.executable, __file__, "--one", case], check=True)
