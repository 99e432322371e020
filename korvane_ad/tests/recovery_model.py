"""A small stand-in for the fitted multi-sensor model: exactly what the
recovery machines read of it, with real local models and real aligned grids.
Shared by the recovery tests and the recovery benchmark."""

from dataclasses import dataclass, field

import numpy as np

from korvane_ad import align
from korvane_ad.events import EventParams
from korvane_ad.local import LocalModel
from korvane_ad.series import TagSeries

STEP = 60_000
T0 = 1_700_000_040_000


@dataclass
class Params:
    event: EventParams
    short_window: int


@dataclass
class RecoveryModel:
    names: list
    local: dict
    threshold: float
    sequential_threshold: float
    step: int
    stale: dict
    params: Params
    level: float = 10.0
    spread: float = 0.3
    calibration_span_ms: tuple = None
    healthy_states: object = None
    evidence_calls: list = field(default_factory=list)

    def healthy_evidence(self, aligned):
        """Distance of every cell: the largest deviation of a tag from the
        healthy level, in units of the healthy spread."""
        self.evidence_calls.append(aligned.n)
        with np.errstate(all="ignore"):
            distance = np.max(np.abs(aligned.X - self.level), axis=1, initial=0.0) / self.spread
        distance[~np.isfinite(aligned.X).all(axis=1)] = np.nan
        return distance, None

    def align(self, series, *, t0, t1):
        return align.build(series, list(self.names), t0, t1, self.step, hold=dict(self.stale))


def local_model(resid_scale=0.1, cusum_k=0.5, memory=8, norm=1.0):
    return LocalModel(center=10.0, scale=1.0, resid_scale=resid_scale, step_scale=0.1, std_ref=1.0,
                      var_spread=0.15, spike_scale=0.1, provisional_scale=0.1, base_window=60, short_window=12,
                      norm={"sequential": norm}, cusum_k=cusum_k, cusum_memory=memory)


def make_model(tags=2, open_k=3, open_n=5, min_len=2, short_window=4, threshold=1.0, sequential_threshold=6.0,
               stale=1, **local):
    names = [f"tag{j}" for j in range(tags)]
    return RecoveryModel(names=names, local={name: local_model(**local) for name in names}, threshold=threshold,
                         sequential_threshold=sequential_threshold, step=STEP,
                         stale={name: stale for name in names},
                         params=Params(EventParams(open_k=open_k, open_n=open_n, min_len=min_len), short_window))


def grid(X, t0=T0, step=STEP, fresh=None):
    X = np.asarray(X, dtype=np.float64)
    if X.ndim == 1:
        X = X[:, None]
    fresh = np.isfinite(X) if fresh is None else np.asarray(fresh, dtype=bool)
    return align.Aligned(t0, step, len(X), X, fresh)


def series_of(values, t0=T0, step=STEP, names=None):
    """Tag series sampled once per cell from `t0` on, one column per tag."""
    values = np.asarray(values, dtype=np.float64)
    names = names or [f"tag{j}" for j in range(values.shape[1])]
    times = t0 + step * np.arange(len(values), dtype=np.int64)
    return {name: TagSeries(name, times.copy(), values[:, j].copy()) for j, name in enumerate(names)}


def quiet_values(cells, tags=2, seed=0, level=10.0, noise=0.03):
    rng = np.random.default_rng(seed)
    return level + noise * rng.normal(size=(cells, tags))
