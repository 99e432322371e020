"""Benchmark of training and the reference refresh on budget-sized datasets.

Each case runs in a fresh interpreter so that its wall time and peak resident
memory are its own. Run from the repository root:

    /usr/bin/python3 bench/korvane_ad_training.py [case ...]
"""

import resource
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from korvane_ad import budget, pipeline  # noqa: E402
from korvane_ad.series import Quality, TagSeries  # noqa: E402

T0 = 1_700_000_000_000


def dataset(tags, steps, step_ms, seed=0):
    """`tags` correlated tags sampled every `step_ms` for `steps` steps."""
    rng = np.random.default_rng(seed)
    t = T0 + step_ms * np.arange(steps, dtype=np.int64)
    common = np.cumsum(rng.normal(scale=0.02, size=steps)) + rng.normal(size=steps)
    series = {}
    for j in range(tags):
        name = f"tag{j:04d}"
        series[name] = TagSeries(name, t.copy(), 10.0 * j + (1 + j % 3) * common + rng.normal(scale=0.3, size=steps))
    return series, {name: Quality() for name in series}


def full_budget():
    """train: 10 tags x 381,300 steps of 1 s, the whole history before the cut."""
    series, quality = dataset(10, budget.cell_cap(10), 1000)
    end = pipeline.bounds(series)[1]
    return lambda: pipeline.train(series, quality, None, end + 1, None, True)


def wide():
    """train: 3,000 tags x 1,398 steps of 60 s."""
    series, quality = dataset(3000, 1398, 60_000)
    end = pipeline.bounds(series)[1]
    return lambda: pipeline.train(series, quality, None, end + 1, None, True)


def refresh_full_budget():
    """refresh of the full-budget dataset over an artifact trained on its first 80 %."""
    series, quality = dataset(10, budget.cell_cap(10), 1000)
    start, end = pipeline.bounds(series)
    previous = pipeline.train(series, quality, None, int(start + 0.8 * (end - start)), None, True)
    return lambda: pipeline.refresh(series, quality, None, end + 1, None, True, previous)


CASES = {"train_full_budget": full_budget, "train_wide": wide, "refresh_full_budget": refresh_full_budget}


def measure(name):
    run = CASES[name]()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    result = run()
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    note = result["reference"]["reason"]
    print(f"{name:22s} {seconds:8.2f} s   peak RSS {after / 1024:8.1f} MiB "
          f"({before / 1024:.1f} MiB before the run)   {note}", flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--one":
        measure(sys.argv[2])
    else:
        for case in sys.argv[1:] or CASES:
            subprocess.run([sys.executable, __file__, "--one", case], check=True)
