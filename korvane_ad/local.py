"""Per-tag local model.

One `LocalModel` summarises a tag's healthy history in a few robust scales and
windows; it turns any stretch of the same tag's cell series into component
scores, deviation and sequential scores, spike excursions and one fused local
anomaly score per cell.
"""

from dataclasses import dataclass, field

import numpy
from numpy.lib.stride_tricks import sliding_window_view

from ._args import checked, exact
from .robust import mad_sigma, resolution, robust_center_scale, tail_limit
from .temporal import baseline, causal_mean_std, ffill, kth_of_last_n, window_cusum

COMPONENTS = ("level", "dev", "shift", "variance", "step", "persist")
SHIFT_PREFIX = "shift"
SPIKE_LEFT = 5
SPIKE_CHUNK = 65536
PROVISIONAL_WINDOW = 61
PROVISIONAL_K = 3
PROVISIONAL_N = 5
SPIKE_MIN_SIGMA = 3.0


def _from_first_value(x):
    """`x` from its first value on.

    Forward filling cannot close a gap at the start of a history; left in, its
    NaN cells would make every statistic fitted on the history NaN, and with it
    the tag's score at every cell.
    """
    present = numpy.flatnonzero(~numpy.isnan(x))
    return x[present[0]:] if present.size else x


def _neighbour_median(v):
    """Median of each position's SPIKE_LEFT left neighbours and its right one.

    Works on a strided view of the padded series, SPIKE_CHUNK rows at a time,
    so the temporary memory stays bounded whatever the length.
    """
    padded = numpy.concatenate((numpy.full(SPIKE_LEFT, numpy.nan), v, [numpy.nan]))
    rows = sliding_window_view(padded, SPIKE_LEFT + 2)
    around = numpy.empty(len(v), dtype=numpy.float64)
    for start in range(0, len(v), SPIKE_CHUNK):
        block = numpy.delete(rows[start:start + SPIKE_CHUNK], SPIKE_LEFT, axis=1)
        around[start:start + len(block)] = numpy.median(block, axis=1)
    return around


def _examined(x, fresh):
    """`x` as floats and the positions of its fresh, present readings: those
    the spike test looks at."""
    x = numpy.asarray(x, dtype=numpy.float64)
    return x, numpy.flatnonzero(numpy.asarray(fresh, dtype=bool) & ~numpy.isnan(x))


def expected_readings(x, fresh, cells):
    """The value each examined reading in the marked `cells` was expected to
    have: the median of the readings around it that the spike excursion
    measures it against; NaN elsewhere and where a reading lacks neighbours.
    Only the marked readings are worked out, a few among many."""
    x, at = _examined(x, fresh)
    out = numpy.full(len(x), numpy.nan)
    v = x[at]
    for k in numpy.flatnonzero(cells[at]):
        if SPIKE_LEFT <= k < len(v) - 1:
            out[at[k]] = _neighbour_median(v[k - SPIKE_LEFT:k + 2])[SPIKE_LEFT]
    return out


@dataclass
class LocalModel:
    center: float
    scale: float
    resid_scale: float
    step_scale: float
    std_ref: float
    var_spread: float
    spike_scale: float
    provisional_scale: float
    base_window: int
    short_window: int
    norm: dict = field(default_factory=dict)
    extra_windows: tuple = ()
    flat: bool = False
    cusum_k: float = 0.0
    cusum_memory: int = 0

    # Every maximum below is Python's built-in `max`: it keeps the first
    # candidate unless a later one compares strictly greater, so a NaN robust
    # sigma in first place stays NaN and a NaN later candidate drops out.
    @classmethod
    @checked(base_window=int, short_window=int, extra_windows=tuple,
             provisional_floor_steps=float)
    def fit(cls, x, base_window, short_window, extra_windows=(), observed=None,
            provisional_floor_steps=0.0):
        x = _from_first_value(ffill(x))
        center, scale = robust_center_scale(x)
        resid = x - baseline(x, base_window)
        resid_scale = float(max(mad_sigma(resid), 0.1 * scale, 1e-12))
        dx = numpy.diff(x) if len(x) >= 2 else numpy.zeros(1)
        step_scale = float(max(mad_sigma(dx), 0.1 * scale, 1e-12))

        provisional_resid = x - baseline(x, PROVISIONAL_WINDOW)
        provisional_sigma = mad_sigma(provisional_resid)
        provisional_scale = float(max(
            provisional_sigma,
            0.1 * robust_center_scale(x, floor_fraction=0.02)[1],
            provisional_floor_steps * resolution(x),
            1e-12))

        dr = numpy.diff(observed) if observed is not None and len(observed) >= 2 else dx
        spike_scale = float(max(mad_sigma(dr), 0.5 * float(numpy.mean(numpy.abs(dr))), 1e-12))

        _, std = causal_mean_std(resid / resid_scale, short_window)
        settled = std[short_window:] if len(std) > short_window else std
        std_ref = float(max(float(numpy.median(settled)), 0.001))
        logratio = numpy.log(numpy.maximum(std, 0.001) / std_ref)
        settled = logratio[short_window:] if len(logratio) > short_window else logratio
        var_spread = float(max(mad_sigma(settled), 0.15))

        return cls(float(center), float(scale), resid_scale, step_scale, std_ref, var_spread,
                   spike_scale, provisional_scale, base_window, short_window,
                   extra_windows=extra_windows, flat=bool(provisional_sigma == 0.0))

    @checked(use=(tuple, None))
    def components(self, x, use=None):
        extra = [(w, f"{SHIFT_PREFIX}{w}") for w in self.extra_windows]
        wanted = set(COMPONENTS) | {name for _, name in extra} if use is None else set(use)

        x = ffill(x)
        parts = {}
        if "level" in wanted:
            parts["level"] = numpy.abs(x - self.center) / self.scale
        if "step" in wanted:
            parts["step"] = numpy.abs(numpy.concatenate(([0.0], numpy.diff(x)))) / self.step_scale
        if "persist" in wanted:
            parts["persist"] = self.persistent_deviation(x)
        if not ({"dev", "shift", "variance"} & wanted
                or any(name in wanted for _, name in extra)):
            return parts

        z_r = self.local_deviation(x)
        if "dev" in wanted:
            parts["dev"] = numpy.abs(z_r)
        if "shift" in wanted or "variance" in wanted:
            mean, std = causal_mean_std(z_r, self.short_window)
            if "shift" in wanted:
                parts["shift"] = numpy.abs(mean) * numpy.sqrt(self.short_window)
            if "variance" in wanted:
                parts["variance"] = (numpy.abs(numpy.log(numpy.maximum(std, 0.001) / self.std_ref))
                                     / self.var_spread)
        for w, name in extra:
            if name in wanted:
                parts[name] = numpy.abs(causal_mean_std(z_r, w)[0]) * numpy.sqrt(w)
        return parts

    def local_deviation(self, filled):
        return (filled - baseline(filled, self.base_window)) / self.resid_scale

    def sequential(self, x):
        return window_cusum(self.local_deviation(ffill(x)), self.cusum_k, self.cusum_memory)

    @checked(use=tuple, cells=int)
    def step_response(self, use, cells):
        x = numpy.full(2 * self.base_window + cells + 1, self.center, dtype=numpy.float64)
        x[x.size - cells - 1:] += self.resid_scale
        return float(self.strongest(self.contributions(x, use), x, use)[-1])

    @checked(window=slice, quantile=float, use=tuple, line=float, cells=int, memory=int)
    def calibrate_sequential(self, x, window, quantile, use, line, cells, memory):
        response = max(self.step_response(use, cells), 1e-9)
        self.cusum_k = float(line * 0.5 / response)
        self.cusum_memory = memory
        self.norm["sequential"] = float(tail_limit(self.sequential(x)[window], quantile, floor=1e-06))

    def persistent_deviation(self, filled):
        z = numpy.abs(filled - baseline(filled, PROVISIONAL_WINDOW)) / self.provisional_scale
        if self.flat:
            return z
        return kth_of_last_n(z, PROVISIONAL_K, PROVISIONAL_N)

    @checked(limit=float)
    def provisional_score(self, x, limit):
        out = self.persistent_deviation(ffill(x)) / limit
        out[numpy.isnan(numpy.asarray(x, dtype=numpy.float64))] = numpy.nan
        return out

    def spike_deviation(self, x, fresh):
        return self.spike_excursion(x, fresh) / self.norm.get("spike", 1.0)

    @checked(window=slice, quantile=float)
    def calibrate_spike(self, x, fresh, window, quantile):
        limit = float(tail_limit(self.spike_excursion(x, fresh)[window], quantile, floor=1e-06))
        self.norm["spike"] = SPIKE_MIN_SIGMA if SPIKE_MIN_SIGMA > limit else limit

    def spike_excursion(self, x, fresh):
        """Excursion of each fresh reading from both the median around it and
        the reading after it, in units of `spike_scale`.

        Neighbours are taken among the examined readings only, so a gap or a
        stale cell between two fresh readings does not break the sequence.
        """
        x, at = _examined(x, fresh)
        out = numpy.full(len(x), numpy.nan)
        v = x[at]
        if len(v) <= SPIKE_LEFT + 1:
            return out
        nxt = numpy.append(v[1:], numpy.nan)
        around = _neighbour_median(v)
        out[at] = numpy.minimum(numpy.abs(v - around), numpy.abs(v - nxt)) / self.spike_scale
        return out

    @checked(window=slice, quantile=float)
    def calibrate(self, x, window, quantile):
        for name, values in self.components(x).items():
            self.norm[name] = float(tail_limit(values[window], quantile, floor=1e-06))

    @checked(use=tuple)
    def contributions(self, x, use=COMPONENTS):
        comps = self.components(x, use)
        out = {}
        for name in use:
            exact("use", name, str, None)
            if name in comps:
                out[name] = comps[name] / self.norm.get(name, 1.0)
        return out

    @checked(use=tuple)
    def score(self, x, use=COMPONENTS):
        return self.strongest(self.contributions(x, use), x)

    @staticmethod
    @checked(parts=dict, use=(tuple, None))
    def strongest(parts, x, use=None):
        """Per cell, the mean of the largest and the second-largest of the
        chosen series (the largest alone when only one is chosen)."""
        chosen = [parts[name] for name in (parts if use is None else use) if name in parts]
        top = numpy.array(chosen[0], dtype=numpy.float64)
        runner = None
        for part in chosen[1:]:
            lower = numpy.minimum(top, part)
            runner = lower if runner is None else numpy.maximum(runner, lower)
            numpy.maximum(top, part, out=top)
        out = top if runner is None else (top + runner) / 2
        out[numpy.isnan(numpy.asarray(x, dtype=numpy.float64))] = numpy.nan
        return out
