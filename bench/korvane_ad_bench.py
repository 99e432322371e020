#!/usr/bin/python3
"""Wall time and peak memory of the hot paths of the analysis package.

Run from the repository root:

    /usr/bin/python3 bench/korvane_ad_bench.py           # every case, a table
    /usr/bin/python3 bench/korvane_ad_bench.py CASE      # one case, in this process

Each case runs in its own process under `/usr/bin/time -v`, so its peak
resident memory is not mixed with another case's. "call peak" is how far the
call itself raised the process's peak above what its input already took;
"process peak" is the whole process as `/usr/bin/time` saw it.
"""

import pathlib
import re
import resource
import subprocess
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from korvane_ad import series, temporal  # noqa: E402

CELLS = 1_000_000
TAGS, ROWS = 50, 100_000
START = np.datetime64("2024-01-01T00:00:00.000")


def _texts(count, step_ms=1000):
    times = START + np.arange(count) * np.timedelta64(step_ms, "ms")
    return [text + "Z" for text in np.datetime_as_string(times, unit="ms").tolist()]


def _payload():
    rng = np.random.default_rng(1)
    tags = []
    for tag in range(TAGS):
        values = rng.normal(20.0, 2.0, ROWS).tolist()
        if tag == 0:
            # one tag with gaps in its values takes the row-by-row path
            values[::1000] = [None] * len(values[::1000])
        rows = [{"value": v, "timestampUtc": t} for v, t in zip(values, _texts(ROWS, 60_000))]
        tags.append({"tag": f"tag{tag:02d}", "rows": rows})
    return {"protocol": "bench", "tags": tags}


def _cells():
    rng = np.random.default_rng(2)
    x = rng.normal(size=CELLS).cumsum() * 0.01 + rng.normal(size=CELLS)
    x[rng.random(CELLS) < 0.1] = np.nan
    return x


CASES = {
    "from_payload 50x100k": (_payload, series.from_payload),
    "parse_timestamps 1M": (lambda: _texts(CELLS), series.parse_timestamps),
    "ffill 1M": (_cells, temporal.ffill),
    "baseline 1M w1440": (_cells, lambda x: temporal.baseline(x, 1440)),
    "causal_mean_std 1M w1440": (_cells, lambda x: temporal.causal_mean_std(x, 1440)),
    "kth_of_last_n 1M k2 n3": (_cells, lambda x: temporal.kth_of_last_n(x, 2, 3)),
    "kth_of_last_n 1M k3 n5": (_cells, lambda x: temporal.kth_of_last_n(x, 3, 5)),
    "window_cusum 1M m1440": (_cells, lambda x: temporal.window_cusum(x, 0.5, 1440)),
    "window_cusum 1M m=n": (_cells, lambda x: temporal.window_cusum(x, 1.0, len(x))),
}


def _peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_case(name):
    make_input, call = CASES[name]
    data = make_input()
    before = _peak_mib()
    started = time.perf_counter()
    call(data)
    wall = time.perf_counter() - started
    print(f"{wall:.3f} {_peak_mib() - before:.1f}")


def run_all():
    print(f"{'case':28} {'wall s':>8} {'call peak MiB':>14} {'process peak MiB':>17}")
    for name in CASES:
        done = subprocess.run(
            ["/usr/bin/time", "-v", sys.executable, __file__, name],
            capture_output=True, text=True, check=True, timeout=600,
        )
        wall, call_peak = done.stdout.split()
        rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
        print(f"{name:28} {float(wall):8.3f} {float(call_peak):14.1f} {rss_kib / 1024:17.1f}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        run_case(" ".join(sys.argv[1:]))
    else:
        run_all()
