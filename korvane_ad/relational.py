"""Cross-tag models over state matrices (one row per cell, one column per tag,
NaN for a missing value): healthy-state distances, the principal-component
channel and per-tag residual regressions.

The records hold only arrays, lists, dicts and numbers so that model artifacts
stay loadable through an allow-list; the k-d tree of `HealthyStates` is built
afresh on each call instead of being kept.
"""

from dataclasses import dataclass, field

import numpy
from scipy.spatial import cKDTree

from ._args import checked
from .robust import tail_limit

HEALTHY_STATE_LIMIT = 256
CALIBRATION_STATE_LIMIT = 64

# Rows scored per block, so that scoring millions of states keeps its
# temporaries small.
_ROW_BLOCK = 65536


def _row_blocks(n):
    return (slice(start, start + _ROW_BLOCK) for start in range(0, n, _ROW_BLOCK))


def _finite_rows(matrix):
    return numpy.all(numpy.isfinite(matrix), axis=1)


def _evenly_spaced(rows, limit):
    """At most `limit` rows, evenly spaced, the first and the last among them."""
    n = len(rows)
    return rows[numpy.linspace(0, n - 1, min(n, limit), dtype=int)]


def _second_discrepancy(points, states, nearest):
    """Second-largest squared per-tag deviation of each state from its paired
    stored state."""
    delta = states - points[nearest]
    numpy.square(delta, out=delta)
    delta.partition(-2, axis=1)
    return delta[:, -2]


@dataclass
class HealthyStates:
    points: numpy.ndarray
    norm: float
    recovery_norm: float = None

    @classmethod
    @checked(quantile=float)
    def fit(cls, training, calibration, quantile):
        training = numpy.asarray(training, dtype=numpy.float64)
        calibration = numpy.asarray(calibration, dtype=numpy.float64)
        training = training[_finite_rows(training)]
        calibration = calibration[_finite_rows(calibration)]
        if len(training) < 15 or len(calibration) < 20:
            return None

        sample = _evenly_spaced(training, HEALTHY_STATE_LIMIT)
        distance, nearest = cKDTree(sample).query(calibration, p=numpy.inf)
        norm = max(float(numpy.quantile(distance ** 2, quantile)), 1e-6)
        if not numpy.isfinite(norm):
            return None

        recovery_norm = None
        if sample.shape[1] >= 3:
            second = _second_discrepancy(sample, calibration, nearest)
            recovery_norm = max(float(numpy.quantile(second, quantile)), 1e-6)
            if not numpy.isfinite(recovery_norm):
                recovery_norm = None

        points = numpy.vstack((sample, _evenly_spaced(calibration, CALIBRATION_STATE_LIMIT)))
        return cls(points, norm, recovery_norm)

    def evidence(self, states, eligible):
        """Distance ratio and supplemental ratio of each state to its nearest
        stored state; +inf for rows that are not eligible or not finite."""
        states = numpy.asarray(states, dtype=numpy.float64)
        valid = numpy.asarray(eligible, dtype=bool) & _finite_rows(states)
        result = numpy.full(len(states), numpy.inf)
        supplemental = None if self.recovery_norm is None else numpy.full(len(states), numpy.inf)
        cells = numpy.flatnonzero(valid)
        if cells.size == 0:
            return result, supplemental

        with numpy.errstate(over="ignore"):
            tree = cKDTree(self.points)
            for block in _row_blocks(cells.size):
                at = cells[block]
                values = states[at]
                distance, nearest = tree.query(values, p=numpy.inf)
                result[at] = distance ** 2 / self.norm
                if supplemental is not None:
                    finite = numpy.isfinite(distance)
                    supplemental[at[finite]] = _second_discrepancy(
                        self.points, values[finite], nearest[finite]) / self.recovery_norm
        return result, supplemental

    def ratios(self, states, eligible):
        return self.evidence(states, eligible)[0]


def impute(Z):
    """`Z` with NaN read as 0.0, and each row's share of present values."""
    valid = ~numpy.isnan(Z)
    X = numpy.where(valid, Z, 0.0)
    if valid.shape[1] != 0:
        share = valid.mean(axis=1)
    else:
        share = numpy.ones(valid.shape[0])
    return X, share


@dataclass
class PcaModel:
    components: numpy.ndarray
    variances: numpy.ndarray
    norm: dict = field(default_factory=dict)

    @classmethod
    @checked(variance=float, max_components=int, rows_per_component=int)
    def fit(cls, Z, variance=0.95, max_components=20, rows_per_component=0):
        """Principal directions of the rows with at least 80 % of their values,
        not centred: every tag's neutral value is 0.0."""
        X, share = impute(Z)
        kept = X[share >= 0.8]
        n, p = len(kept), X.shape[1]
        if p < 2 or n < max(15, p):
            return None

        kept = numpy.array(kept, dtype=numpy.float64)
        if not numpy.all(numpy.isfinite(kept)):
            # LAPACK's SVD does not return on an infinite entry.
            raise numpy.linalg.LinAlgError("principal components need finite states; a kept row holds an infinity")
        _, s, vt = numpy.linalg.svd(kept, full_matrices=False)
        var = s ** 2 / (n - 1)
        cum = numpy.cumsum(var) / var.sum()
        k = int(min(numpy.searchsorted(cum, variance) + 1, p - 1, max_components, len(var)))
        if rows_per_component != 0:
            k = max(1, min(k, n // rows_per_component))
        return cls(vt[:k].copy(), numpy.maximum(var[:k], 1e-12))

    def _parts(self, Z):
        X, share = impute(Z)
        t = X @ self.components.T
        resid = X - t @ self.components
        return X, t, resid, share

    def statistics(self, Z):
        Z = numpy.asarray(Z)
        t2 = numpy.empty(len(Z))
        spe = numpy.empty(len(Z))
        for block in _row_blocks(len(Z)):
            _, t, resid, share = self._parts(Z[block])
            t2[block] = numpy.sum(t ** 2 / self.variances, axis=1)
            spe[block] = numpy.sum(resid ** 2, axis=1)
            sparse = share < 0.5
            t2[block][sparse] = numpy.nan
            spe[block][sparse] = numpy.nan
        return {"t2": t2, "spe": spe}

    @checked(quantile=float)
    def calibrate(self, Z, quantile):
        for name, values in self.statistics(Z).items():
            self.norm[name] = float(tail_limit(values, quantile))

    def contributions(self, Z):
        """Per row and tag, the larger of its share of the SPE and of the T²,
        each against its calibrated limit."""
        Z = numpy.asarray(Z)
        out = numpy.empty(Z.shape)
        spe_limit = self.norm.get("spe", 1.0)
        t2_limit = self.norm.get("t2", 1.0)
        for block in _row_blocks(len(Z)):
            X, t, resid, _ = self._parts(Z[block])
            spe_c = resid ** 2 / spe_limit
            t2_c = numpy.maximum(((t / self.variances) @ self.components) * X, 0.0) / t2_limit
            out[block] = numpy.maximum(spe_c, t2_c)
        return out


@dataclass
class ResidualModels:
    partners: list
    coefs: list
    sigma: numpy.ndarray
    norm: float = 1.0

    @classmethod
    @checked(k=int, ridge=float)
    def fit(cls, Z, k=5, ridge=0.01):
        """Ridge regression of every tag on the partners whose step changes
        move most closely with its own; the intercept is not penalised."""
        X, share = impute(Z)
        kept = X[share >= 0.8]
        n, p = len(kept), X.shape[1]
        if p < 2 or n < 15:
            return None

        D = numpy.diff(kept, axis=0)
        sd = D.std(axis=0)
        sd[sd == 0.0] = 1.0
        standard = D / sd
        corr = numpy.abs(standard.T @ standard) / (n - 1)
        numpy.fill_diagonal(corr, -1)

        m = min(k, p - 1)
        ones = numpy.ones((n, 1))
        reg = ridge * n * numpy.eye(m + 1)
        reg[-1, -1] = 0.0
        spread = kept.std(axis=0)
        spread[spread == 0.0] = 1.0
        partners, coefs, sigma = [], [], numpy.ones(p)
        for j in range(p):
            idx = numpy.argsort(-corr[j])[:m]
            A = numpy.hstack((kept[:, idx], ones))
            lhs = A.T @ A + reg
            rhs = A.T @ kept[:, j]
            try:
                beta = numpy.linalg.solve(lhs, rhs)
            except numpy.linalg.LinAlgError:
                beta = numpy.linalg.lstsq(lhs, rhs, rcond=None)[0]
            resid = kept[:, j] - A @ beta
            mad = float(numpy.median(numpy.abs(resid - numpy.median(resid))))
            sigma[j] = max(1.4826 * mad, 0.1 * float(spread[j]), 1e-9)
            partners.append(idx)
            coefs.append(beta)
        return cls(partners, coefs, sigma, 1.0)

    def residuals(self, Z):
        """Absolute prediction error of every row and tag in units of the
        tag's sigma; a missing partner value counts as 0.0, a missing value of
        the tag itself gives NaN."""
        Z = numpy.asarray(Z, dtype=numpy.float64)
        X, _ = impute(Z)
        out = numpy.full(Z.shape, numpy.nan)
        for j, (idx, beta) in enumerate(zip(self.partners, self.coefs)):
            pred = X[:, idx] @ beta[:-1] + beta[-1]
            r = numpy.abs(Z[:, j] - pred) / self.sigma[j]
            r[numpy.isnan(Z[:, j])] = numpy.nan
            out[:, j] = r
        return out

    @checked(quantile=float)
    def calibrate(self, Z, quantile):
        self.norm = float(tail_limit(self.residuals(Z), quantile))
