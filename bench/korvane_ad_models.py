"""Benchmark of the anomaly-detection models on report-sized inputs.

Each case runs in a fresh interpreter so that its peak resident memory is its
own. Run from the repository root:

    /usr/bin/python3 bench/korvane_ad_models.py [case ...]
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from korvane_ad_cases import main  # noqa: E402


def local_tag():
    """One tag, a year of minute cells (525,600) with a one-day base window:
    fit, calibrate, score and cumulative severity."""
    from korvane_ad.local import COMPONENTS, LocalModel
    from korvane_ad.severity import LevelMoments, PredictiveTag

    rng = np.random.default_rng(0)
    n = 525_600
    x = 50 + np.cumsum(rng.normal(scale=0.01, size=n)) + rng.normal(size=n)
    x[rng.integers(0, n, n // 50)] = np.nan

    def run():
        model = LocalModel.fit(x, 1440, 60)
        model.calibrate(x, slice(1440, None), 0.99)
        model.score(x, COMPONENTS)
        tag = PredictiveTag.from_fit(model, np.nan_to_num(x, nan=50.0), COMPONENTS)
        tag.cumulative_score(x, LevelMoments.fit(x[~np.isnan(x)], 1.0), 0.99, COMPONENTS)

    return run


def healthy_states():
    """HealthyStates.evidence of 1,000,000 states of 32 tags."""
    from korvane_ad.relational import HealthyStates

    rng = np.random.default_rng(1)
    mixing = rng.normal(size=(4, 32))
    model = HealthyStates.fit(rng.normal(size=(5000, 4)) @ mixing, rng.normal(size=(1000, 4)) @ mixing, 0.99)
    states = rng.normal(size=(1_000_000, 4)) @ mixing + 0.1 * rng.normal(size=(1_000_000, 32))
    eligible = np.ones(len(states), dtype=bool)
    return lambda: model.evidence(states, eligible)


def pca_statistics():
    """PcaModel.statistics of 1,000,000 rows of 64 tags."""
    from korvane_ad.relational import PcaModel

    rng = np.random.default_rng(2)
    mixing = rng.normal(size=(8, 64))
    model = PcaModel.fit(rng.normal(size=(20_000, 8)) @ mixing + 0.1 * rng.normal(size=(20_000, 64)))
    Z = rng.normal(size=(1_000_000, 8)) @ mixing + 0.1 * rng.normal(size=(1_000_000, 64))
    Z[::10, 3] = np.nan
    return lambda: model.statistics(Z)


CASES = {"local_tag": local_tag, "healthy_states_evidence": healthy_states, "pca_statistics": pca_statistics}


if __name__ == "__main__":
    main(CASES, __file__)
