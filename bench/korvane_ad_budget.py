"""Benchmark of reading a dataset on a coarser grid, thinning samples to one
per cell, and storing and loading a model artifact.

Each case runs in a fresh interpreter so that its peak resident memory is its
own. Run from the repository root:

    /usr/bin/python3 bench/korvane_ad_budget.py [case ...]
"""

import json
import struct
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from korvane_ad_cases import main  # noqa: E402

CHUNK = 50_000
# Removed when the interpreter of a case exits.
_SCRATCH = tempfile.TemporaryDirectory()


def write_dataset(path, tags, samples, step_ms):
    """A binary dataset file as the report runner writes it, chunk by chunk."""
    rng = np.random.default_rng(0)
    entries = []
    with open(path, "wb") as f:
        f.write(b"KVDATA01")
        for j in range(tags):
            chunks = []
            for start in range(0, samples, CHUNK):
                n = min(CHUNK, samples - start)
                chunks.append([f.tell(), n])
                f.write((np.arange(start, start + n, dtype="<i8") * step_ms + 1_700_000_000_000).tobytes())
                f.write(rng.normal(size=n).astype("<f8").tobytes())
            entries.append({"chunks": chunks, "count": samples, "table": f"t{j}", "tag": f"tag{j}"})
        footer = json.dumps({"sampleCount": tags * samples, "tags": entries}, separators=(",", ":")).encode()
        f.write(footer + struct.pack("<q", len(footer)) + b"KVDATEND")


def dataset_read():
    """Dataset.series with a 60 s plan step on 10 tags x 2,000,000 samples at 1 s."""
    from korvane_ad.budget import Plan
    from korvane_ad.dataset import Dataset

    path = Path(_SCRATCH.name) / "dataset_latest.bin"
    write_dataset(path, 10, 2_000_000, 1000)

    def run():
        series, _ = Dataset(str(path)).series(Plan(step=60_000, recorded=1000), 0)
        assert all(len(s) == 33_334 for s in series.values())

    return run


def one_per_cell():
    """one_per_cell of 5,000,000 samples onto 60 s cells."""
    from korvane_ad.budget import one_per_cell
    from korvane_ad.series import TagSeries

    s = TagSeries("x", np.arange(5_000_000, dtype=np.int64) * 1000, np.random.default_rng(1).normal(size=5_000_000))
    return lambda: one_per_cell(s, 60_000, 0)


def artifact():
    """save_artifact + load_artifact of an artifact holding 10 x 400,000 float64."""
    from korvane_ad.lifecycle import load_artifact, save_artifact

    rng = np.random.default_rng(2)
    content = {"format": 1, "arrays": [rng.normal(size=400_000) for _ in range(10)]}
    path = str(Path(_SCRATCH.name) / "model.joblib")

    def run():
        save_artifact(content, path)
        loaded, reason = load_artifact(path)
        assert reason == "" and len(loaded["arrays"]) == 10

    return run


CASES = {"dataset_read": dataset_read, "one_per_cell": one_per_cell, "artifact_save_load": artifact}


if __name__ == "__main__":
    main(CASES, __file__)
