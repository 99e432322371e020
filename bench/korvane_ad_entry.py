"""Benchmark of the report runner's two scripts at the full cell budget.

Writes a binary dataset of 10 tags x 381,300 samples at 1 s with planted
steps, then runs the training script (through 70% of the data) and the
analysis script (from there) as the runner does, each under
`/usr/bin/time -v`, and prints wall time and peak resident memory. Run from
the repository root:

    /usr/bin/python3 bench/korvane_ad_entry.py [work directory]
"""

import datetime
import json
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "korvane_ad" / "tests"))

from dataset_files import write_binary  # noqa: E402

T0 = 1_714_521_600_000
TAGS, SAMPLES, STEP = 10, 381_300, 1_000
EVENTS = 6


def iso(ms):
    instant = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return instant.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def write_dataset(path):
    rng = np.random.default_rng(0)
    t = T0 + STEP * np.arange(SAMPLES, dtype=np.int64)
    common = np.sin(np.arange(SAMPLES) * 2 * np.pi / 86_400) + rng.normal(scale=0.2, size=SAMPLES)
    tags = []
    for j in range(TAGS):
        tags.append((f"tag{j:02d}", t, 10.0 * j + (1 + j % 3) * common + rng.normal(scale=0.3, size=SAMPLES)))
    for k, first in enumerate(np.linspace(int(SAMPLES * 0.75), SAMPLES - 4_000, EVENTS).astype(int)):
        tags[k % TAGS][2][first:first + 1_800] += 6.0
    write_binary(path, tags)


def timed(script, *arguments):
    command = ["/usr/bin/time", "-v", "/usr/bin/python3", str(ROOT / "scripts" / "ai_report" / script), *arguments]
    start = time.monotonic()
    run = subprocess.run(command, capture_output=True, text=True)
    wall = time.monotonic() - start
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    return run, wall, peak / 1024


def main():
    work = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(tempfile.mkdtemp(prefix="korvane_entry_"))
    work.mkdir(parents=True, exist_ok=True)
    data, model = work / "data.kvd", work / "model.joblib"
    write_dataset(data)
    boundary = iso(T0 + int(SAMPLES * 0.7) * STEP)
    run, wall, peak = timed("isolation_forest_train.py", "--input", str(data), "--model", str(model),
                            "--until", boundary)
    print(f"train:   exit {run.returncode}  {wall:6.1f} s  peak {peak:7.0f} MiB")
    run, wall, peak = timed("isolation_forest_analyze.py", "--input", str(data), "--model", str(model),
                            "--output", str(work / "analysis.json"), "--from", boundary)
    result = json.loads((work / "analysis.json").read_text())
    print(f"analyze: exit {run.returncode}  {wall:6.1f} s  peak {peak:7.0f} MiB  status {result['analysisStatus']}"
          f"  events {len(result.get('events', []))}  step {result.get('period', {}).get('stepMs')} ms")


if __name__ == "__main__":
    main()
