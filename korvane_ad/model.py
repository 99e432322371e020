"""The multi-sensor model of an asset: its parameters, fitting on a grid of
all its tags, calibration of its alarm lines and scoring.

A fitted `AssetModel` combines, per cell, the evidence of five channels, each
in units of its own calibrated tail limit: the per-tag local models ("local"),
the principal-component statistics ("t2", "spe"), the cross-tag residual
regressions ("resid") and the distance to the nearest healthy state
("healthy"). The fused evidence is their largest value; `threshold` is its tail
limit on calibration data. A model fitted on too few cells keeps only the
provisional channel: a persistent deviation from each tag's rolling median.

Everything the model holds is a number, a text, a numeric array or a record of
the package, so that it loads back through the artifact allow-list.
"""

import hashlib
import math
from dataclasses import dataclass, field, replace

import numpy as np
from scipy.special import ndtri

from . import align, budget
from ._args import checked
from .events import EventParams
from .local import COMPONENTS, LocalModel, expected_readings
from .relational import HEALTHY_STATE_LIMIT, HealthyStates, PcaModel, ResidualModels, _evenly_spaced, _finite_rows
from .robust import tail_limit
from .series import TagSeries
from .severity import LevelMoments, PredictiveTag
from .temporal import ffill

# Tiers of a fitted model, from the least to the most trusted.
PROVISIONAL = "provisional"
UNVERIFIED = "unverified"
CALIBRATED = "calibrated"

STATUS_MODELLED = "modelled"
STATUS_TOO_FEW = "too few clean samples"


@dataclass
class Params:
    """Model parameters; every field but `alpha` follows from it.

    `alpha` is the tail probability of the alarm lines: a healthy cell exceeds
    `threshold` with about that probability. A tail estimate needs about ten
    expected exceedances, hence `full_calibration_cells` = 10 / alpha (at
    least 1000).
    """

    alpha: float
    norm_quantile: float = field(init=False)
    min_train_samples: int = field(init=False, default=50)
    structural_cells: int = field(init=False, default=120)
    full_calibration_cells: int = field(init=False)
    base_window: int = field(init=False, default=1440)
    short_window: int = field(init=False, default=30)
    sequential_memory: int = field(init=False, default=120)
    drift_share: float = field(init=False, default=0.25)
    stale_factor: float = field(init=False, default=3.0)
    step_percentile: float = field(init=False, default=50.0)
    provisional_limit: float = field(init=False)
    local_components: tuple = field(init=False, default=COMPONENTS)
    event: EventParams = field(init=False, default_factory=EventParams)

    def __post_init__(self):
        self.alpha = float(self.alpha)
        if not 0.0 < self.alpha < 1.0:
            raise ValueError(f"alpha must lie between 0 and 1, got {self.alpha}")
        self.norm_quantile = 1.0 - self.alpha
        self.full_calibration_cells = max(1000, int(math.ceil(10.0 / self.alpha)))
        # Two-sided normal limit of alpha, in robust sigmas of the rolling residual.
        self.provisional_limit = float(ndtri(1.0 - self.alpha / 2.0))

    def to_dict(self):
        out = {name: getattr(self, name) for name in self.__dataclass_fields__ if name != "event"}
        out["local_components"] = list(self.local_components)
        out["event"] = dict(vars(self.event))
        return out


@dataclass
class Scored:
    """Evidence of every cell of a grid: `fused` in units of the model's
    threshold scale, `per_tag` (each tag's local score), `deviation` (each
    tag's spike excursion of fresh readings, in units of its spike norm), the channels, and the largest
    sequential (CUSUM) evidence of a tag."""

    names: list
    t0: int
    step: int
    fused: np.ndarray
    per_tag: np.ndarray
    deviation: np.ndarray
    channels: dict
    sequential: np.ndarray

    def cell_of(self, t_ms):
        return (np.asarray(t_ms, dtype=np.int64) - self.t0) // self.step


def nanmax_rows(array, axis=1):
    """Largest value of each row ignoring NaN; NaN for a row without a value."""
    array = np.asarray(array, dtype=np.float64)
    if array.shape[axis] == 0:
        return np.full(array.shape[1 - axis], np.nan)
    return np.fmax.reduce(array, axis=axis)


def _median_spacing(s):
    return float(np.median(np.diff(s.t_ms))) if len(s) >= 2 else None


@checked(step=int, stale_factor=float)
def held_cells(series, step, stale_factor):
    """Cells a reading of the series may be held without a new sample:
    `stale_factor` typical sample spacings, less the cell of the reading."""
    spacing = _median_spacing(series)
    if spacing is None:
        return 0
    return max(0, int(math.ceil(stale_factor * spacing / step)) - 1)


@checked(series=dict)
def native_step(series, params):
    """The `step_percentile` percentile of the tags' median sample spacings, in
    whole ms (at least 1); 1 when no tag has two samples."""
    spacings = [x for x in map(_median_spacing, series.values()) if x is not None]
    if not spacings:
        return 1
    return max(1, int(round(float(np.percentile(spacings, params.step_percentile)))))


@checked(names=list)
def schema_hash(names):
    return hashlib.sha256("\n".join(names).encode("utf-8")).hexdigest()


def _bounds(series):
    filled = [s for s in series.values() if len(s)]
    if not filled:
        return None
    return int(min(s.t_ms[0] for s in filled)), int(max(s.t_ms[-1] for s in filled))


class AssetModel:
    """The multi-sensor model of one asset (see the module text)."""

    def __init__(self, params):
        self.params = params
        self.names = []
        self.local = {}
        self.predictive_tags = {}
        self.level_moments = {}
        self.stale = {}
        self.status = {}
        self.step = 1
        self.t0 = 0
        self.pca = None
        self.residuals = None
        self.healthy_states = None
        self._healthy_sample = np.empty((0, 0))
        self.channel_norm = {}
        self.threshold = 1.0
        self.close_threshold = 1.0
        self.sequential_threshold = 1.0
        self.spike_limit = math.inf
        self.calibration = {"cells": 0, "threshold": 1.0}
        self.calibration_span_ms = None
        self.fit_cells = 0
        self.baseline_cells = 0
        self.base_window = 0
        self.tier = PROVISIONAL
        self.implausible_cells = 0
        self.native_step = 0
        self.reconstructed_share = {}
        self.recovery_state = None
        self.local_recovery_state = None
        self.secondary_recovery_state = None
        self.initial_recovery_state = None
        self.opening_recovery_state = None
        self.pending_recovery_state = None

    # --- grids ------------------------------------------------------------

    def align(self, series, t0=None, t1=None):
        """Grid of the model's tags from `t0` (default: the first sample,
        floored to the model's cell origin) to `t1` (default: the last sample)."""
        span = _bounds(series) or (self.t0, self.t0)
        if t0 is None:
            t0 = self.t0 + (span[0] - self.t0) // self.step * self.step
        t1 = span[1] if t1 is None else t1
        return align.build(series, list(self.names), int(t0), int(t1), self.step, hold=dict(self.stale))

    def _standardised(self, X):
        center = np.array([self.local[n].center for n in self.names])
        scale = np.array([self.local[n].scale for n in self.names])
        scale[~(scale > 0)] = 1.0
        return (X - center) / scale

    # --- fitting ----------------------------------------------------------

    def fit(self, history, span_ms=0, min_step=0):
        """Fit on `history`; tags with fewer than `min_train_samples` samples
        are left out (their status says so). `span_ms` is the span of the whole
        history the model will be fitted and calibrated on: the step is coarse
        enough for that span to fit the cell budget."""
        p = self.params
        self.status = {name: (STATUS_MODELLED if len(s) >= p.min_train_samples else STATUS_TOO_FEW)
                       for name, s in history.items()}
        self.names = [name for name, state in self.status.items() if state == STATUS_MODELLED]
        if not self.names:
            return self
        kept = {name: history[name] for name in self.names}
        self.step = budget.grid_step(native_step(kept, p), min_step,
                                     budget.span_step(int(span_ms), len(self.names)))
        self.stale = {name: held_cells(s, self.step, p.stale_factor) for name, s in kept.items()}
        start, _ = _bounds(kept)
        self.t0 = start // self.step * self.step
        grid = self.align(kept, t0=self.t0)
        self.fit_cells = grid.n
        self.baseline_cells = int(np.count_nonzero(_finite_rows(grid.X)))
        self.base_window = int(min(p.base_window, max(1, grid.n // 4)))
        for j, name in enumerate(self.names):
            x = grid.X[:, j]
            local = LocalModel.fit(x, self.base_window, p.short_window,
                                   observed=x[grid.fresh[:, j]])
            self.local[name] = local
            present = x[np.isfinite(x)]
            self.level_moments[name] = LevelMoments.fit(present, local.scale)
            self.predictive_tags[name] = PredictiveTag.from_fit(local, ffill(x), p.local_components)
        Z = self._standardised(grid.X)
        self.pca = PcaModel.fit(Z)
        self.residuals = ResidualModels.fit(Z)
        finite = Z[_finite_rows(Z)]
        self._healthy_sample = _evenly_spaced(finite, HEALTHY_STATE_LIMIT) if len(finite) else finite
        self.reconstructed_share = {name: 0.0 for name in self.names}
        self.tier = PROVISIONAL if self.fit_cells < p.structural_cells else UNVERIFIED
        return self

    # --- calibration ------------------------------------------------------

    def _context_grid(self, part, context):
        """Grid from the model's origin over the context and the part, and
        the slice of the part's cells."""
        whole = {name: _joined(context.get(name), part.get(name)) for name in self.names}
        span = _bounds({n: part[n] for n in self.names if n in part})
        if span is None:
            return None, slice(0, 0), None
        grid = self.align(whole, t0=self.t0, t1=span[1])
        first = max(0, (span[0] - self.t0) // self.step)
        return grid, slice(first, grid.n), span

    def calibrate(self, part, context=None):
        """Set every normaliser on `part`, scored after `context` (the fitting
        history), then the alarm lines."""
        grid, cells, span = self._context_grid(part, context or {})
        if grid is None or not self.names:
            return
        p = self.params
        q = p.norm_quantile
        for j, name in enumerate(self.names):
            x, fresh = grid.X[:, j], grid.fresh[:, j]
            local = self.local[name]
            local.calibrate(x, cells, q)
            local.calibrate_spike(x, fresh, cells, q)
            local.calibrate_sequential(x, cells, q, p.local_components, 1.0, p.short_window, p.sequential_memory)
            self.predictive_tags[name].calibrate_components(ffill(x), cells, q, p.local_components)
        Z = self._standardised(grid.X)
        if self.pca is not None:
            self.pca.calibrate(Z[cells], q)
        if self.residuals is not None:
            self.residuals.calibrate(Z[cells], q)
        if len(self._healthy_sample):
            self.healthy_states = HealthyStates.fit(self._healthy_sample, Z[cells], q)
        self.channel_norm = {}
        channels = self._channels(grid, Z)[0]
        self.channel_norm = {name: float(tail_limit(values[cells], q)) for name, values in channels.items()}
        self._set_lines(grid, cells, span)

    def calibrate_lines(self, part, context=None):
        """Set only the alarm lines on `part`, keeping every normaliser."""
        grid, cells, span = self._context_grid(part, context or {})
        if grid is None or not self.names:
            return
        self._set_lines(grid, cells, span)

    def _set_lines(self, grid, cells, span):
        p = self.params
        scored = self.score_aligned(grid)
        fused = scored.fused[cells]
        fused = fused[np.isfinite(fused)]
        count = int(cells.stop - cells.start)
        if self.fit_cells < p.structural_cells:
            self.tier = PROVISIONAL
            threshold = 1.0
        elif count < p.full_calibration_cells:
            self.tier = UNVERIFIED
            threshold = float(fused.max()) if fused.size else 1.0
        else:
            self.tier = CALIBRATED
            threshold = float(tail_limit(fused, p.norm_quantile))
        self.threshold = threshold if threshold > 0 and math.isfinite(threshold) else 1.0
        close = float(tail_limit(fused, p.event.close_quantile)) if fused.size else self.threshold
        self.close_threshold = min(self.threshold, close)
        sequential = scored.sequential[cells]
        self.sequential_threshold = float(tail_limit(sequential, p.norm_quantile, floor=1.0))
        spikes = nanmax_rows(np.column_stack(
            [self.local[n].spike_deviation(grid.X[:, j], grid.fresh[:, j]) for j, n in enumerate(self.names)]))
        spikes = spikes[cells]
        spikes = spikes[np.isfinite(spikes)]
        self.spike_limit = float(tail_limit(spikes, p.norm_quantile, floor=1.0)) if spikes.size else math.inf
        self.calibration = {"cells": count, "threshold": self.threshold}
        self.calibration_span_ms = span

    # --- scoring ----------------------------------------------------------

    def spike_deviations(self, aligned):
        """Each tag's spike excursion of its fresh readings, in units of its
        spike norm (so on the scale of `spike_limit`, which is calibrated on
        this very line); NaN throughout for a provisional model."""
        deviation = np.full((aligned.n, len(self.names)), np.nan)
        if self.tier != PROVISIONAL:
            for j, name in enumerate(self.names):
                deviation[:, j] = self.local[name].spike_deviation(aligned.X[:, j], aligned.fresh[:, j])
        return deviation

    def without_readings(self, aligned, cells):
        """`aligned` with every tag's fresh reading in the marked `cells` set
        to the value its local model expected there (where it has one), and
        every later cell that only holds such a reading set likewise."""
        X = aligned.X.copy()
        index = np.arange(aligned.n)
        for j in range(len(self.names)):
            fresh = aligned.fresh[:, j]
            if not (fresh & cells).any():
                continue
            expected = expected_readings(aligned.X[:, j], fresh, cells)
            # The cell whose reading each cell holds (its own when fresh).
            source = np.maximum.accumulate(np.where(fresh, index, 0))
            marked = cells[source] & fresh[source] & np.isfinite(expected[source]) & ~np.isnan(aligned.X[:, j])
            X[marked, j] = expected[source[marked]]
        return replace(aligned, X=X)

    def _channels(self, aligned, Z):
        """Channels (each in units of its own calibrated limit), per-tag local
        score and sequential evidence of every cell."""
        p = self.params
        n, k = aligned.n, len(self.names)
        per_tag = np.full((n, k), np.nan)
        sequential = np.full((n, k), np.nan)
        provisional = self.tier == PROVISIONAL
        for j, name in enumerate(self.names):
            x = aligned.X[:, j]
            local = self.local[name]
            if provisional:
                per_tag[:, j] = local.provisional_score(x, p.provisional_limit)
                continue
            per_tag[:, j] = local.score(x, p.local_components)
            sequential[:, j] = local.sequential(x) / local.norm.get("sequential", 1.0)
        channels = {"local": nanmax_rows(per_tag)}
        if not provisional:
            if self.pca is not None:
                stats = self.pca.statistics(Z)
                channels["t2"] = stats["t2"] / self.pca.norm.get("t2", 1.0)
                channels["spe"] = stats["spe"] / self.pca.norm.get("spe", 1.0)
            if self.residuals is not None:
                channels["resid"] = nanmax_rows(self.residuals.residuals(Z)) / self.residuals.norm
            if self.healthy_states is not None:
                distance = self.healthy_states.ratios(Z, np.ones(n, dtype=bool))
                channels["healthy"] = np.where(np.isfinite(distance), distance, np.nan)
        return channels, per_tag, nanmax_rows(sequential)

    def _fuse(self, channels, n):
        """Largest channel value of every cell, each channel in units of its
        calibrated limit (`channel_norm`); NaN where no channel has a value."""
        fused = np.full(n, np.nan)
        for name, values in channels.items():
            scaled = np.asarray(values, dtype=np.float64) / self.channel_norm.get(name, 1.0)
            np.fmax(fused, scaled, out=fused)
        return fused

    def score_aligned(self, aligned, deviation=None):
        """The scored grid of `aligned`; its spike deviation is `deviation` when
        given (that of the readings before the caller replaced its spikes),
        else that of `aligned`."""
        Z = self._standardised(aligned.X) if self.names else aligned.X
        channels, per_tag, sequential = self._channels(aligned, Z)
        fused = self._fuse(channels, aligned.n)
        if deviation is None:
            deviation = self.spike_deviations(aligned)
        return Scored(list(self.names), aligned.t0, aligned.step, fused, per_tag, deviation, channels, sequential)

    def healthy_evidence(self, aligned, mask=None):
        """(distance to the nearest healthy state, supplemental distance) of
        every cell in threshold units; NaN where not eligible or not finite,
        all NaN for a model without healthy states."""
        if self.healthy_states is None:
            return np.full(aligned.n, np.nan), None
        eligible = np.ones(aligned.n, dtype=bool) if mask is None else np.asarray(mask, dtype=bool)
        norm = self.channel_norm.get("healthy", 1.0)
        out = []
        for values in self.healthy_states.evidence(self._standardised(aligned.X), eligible):
            out.append(None if values is None else np.where(np.isfinite(values), values / norm, np.nan))
        return out[0], out[1]


def _joined(a, b):
    """One tag's samples of two consecutive parts (either may be missing)."""
    parts = [s for s in (a, b) if s is not None and len(s)]
    if not parts:
        return None
    if len(parts) == 1:
        return parts[0]
    return TagSeries(parts[0].name, np.concatenate([s.t_ms for s in parts]),
                          np.concatenate([s.v for s in parts]))
