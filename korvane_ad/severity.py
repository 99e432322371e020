"""Tag severity: level moments and predictive tags.

`LevelMoments` holds how a tag's training level is spread; `PredictiveTag` is a
local model whose deviation is the error of a one-step predictor, and its
cumulative score is the tag's severity series.
"""

from dataclasses import asdict, dataclass

import numpy
from scipy.special import ndtri

from ._args import checked
from .local import LocalModel, _from_first_value
from .robust import mad_sigma, tail_limit
from .temporal import causal_mean_std, window_cusum


@dataclass(frozen=True)
class LevelMoments:
    mean: float
    scale: float

    @classmethod
    @checked(level_scale=float)
    def fit(cls, x, level_scale):
        x = _from_first_value(numpy.asarray(x, dtype=numpy.float64))
        deviation = float(numpy.std(x))
        return cls(float(numpy.mean(x)), float(max(deviation, 0.1 * level_scale, 1e-12)))


@dataclass(eq=True)
class PredictiveTag(LocalModel):
    fit_mean: float = 0.0
    intercept: float = 0.0
    coefficient: float = 0.0

    @classmethod
    @checked(use=tuple)
    def from_fit(cls, local, x, use):
        """A predictive tag built from a fitted local model and the tag's
        gap-free training series; the scales that depend on the deviation are
        refitted on the one-step innovations."""
        x = _from_first_value(x)
        m = float(x.mean())
        p = cls(**asdict(local), fit_mean=m, intercept=m)
        if len(x) >= 2:
            prev, target = x[:-1], x[1:]
            a = prev - prev.mean()
            b = target - target.mean()
            v = float(a @ a)
            if v > 0:
                p.coefficient = float(numpy.clip((a @ b) / v, -1, 1))
            p.intercept = float(target.mean() - p.coefficient * prev.mean())

        innovations = p.innovations(x)
        # The first innovation is measured against fit_mean, not a sample.
        p.resid_scale = float(max(mad_sigma(innovations[1:]), 0.1 * local.scale, 1e-12))
        if "variance" in use:
            _, spread = causal_mean_std(innovations / p.resid_scale, p.short_window)
            recent = spread[p.short_window:]
            p.std_ref = float(max(float(numpy.median(recent)), 0.001)) if len(recent) else 0.001
            logratio = numpy.log(numpy.maximum(spread, 0.001) / p.std_ref)
            p.var_spread = float(max(mad_sigma(logratio[p.short_window:]), 0.15))
        return p

    def innovations(self, filled):
        previous = numpy.r_[self.fit_mean, filled[:-1]]
        return filled - (self.intercept + self.coefficient * previous)

    def local_deviation(self, filled):
        return self.innovations(filled) / self.resid_scale

    @checked(quantile=float, healthy=slice, use=tuple)
    def calibrate_components(self, x, healthy, quantile, use):
        for name, values in self.components(x, use).items():
            self.norm[name] = float(tail_limit(values[healthy], quantile, floor=1e-6))

    @checked(use=tuple)
    def contributions(self, x, use):
        parts = self.components(x, use)
        for name, values in parts.items():
            values /= self.norm.get(name, 1.0)
        return parts

    @checked(quantile=float, use=tuple)
    def cumulative_score(self, x, moments, quantile, use):
        """Per cell sqrt(score x |level| x (1 + CUSUM of the level)), the level
        being the distance from the training mean in units of the moments'
        scale times the two-sided normal limit of `quantile`."""
        score = self.score(x, use)
        numpy.sqrt(score, out=score)
        normal_limit = ndtri((quantile + 1.0) * 0.5)
        level = (numpy.asarray(x, dtype=numpy.float64) - moments.mean) / (moments.scale * normal_limit)
        finite = numpy.isfinite(level)
        observed = level if finite.all() else numpy.where(finite, level, 0.0)
        departure = window_cusum(observed, 1.0, len(observed))
        numpy.abs(level, out=level)
        numpy.sqrt(level, out=level)
        score *= level
        departure += 1.0
        numpy.sqrt(departure, out=departure)
        score *= departure
        return score
