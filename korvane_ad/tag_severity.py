"""Severity of one tag over a scored window, and the peak of a severity segment.

Where a tag has a predictive model and the window's context holds fresh
readings, its severity is the geometric mean of the native evidence and the
tag's cumulative predictive score: a slow drift the local evidence hardly
sees then still weighs, while a brief flicker of either line alone is damped.
"""

import numpy as np

from ._args import checked
from .model import PROVISIONAL
from .softening import EVIDENCE_CAP, soften_beyond


@checked(name=str, recent=dict, context_cells=int)
def tag_severity(model, name, values, native, recent, fresh, context_cells):
    """`native` itself, or a new array with the geometric mean of `native` and
    the softened predictive score (taking `native` where that is not finite)."""
    predictor = model.predictive_tags.get(name)
    if predictor is None or model.tier == PROVISIONAL:
        return native
    if context_cells != 0:
        context = slice(0, context_cells)
        held = np.isfinite(values[context]) & ~np.asarray(fresh[context], dtype=bool)
        reconstructed = float(np.count_nonzero(held)) / context_cells
    else:
        reconstructed = model.reconstructed_share[name]
    p = model.params
    if reconstructed > 1 / (2 * p.short_window):
        return native
    moments = recent[name] if name in recent else model.level_moments[name]
    score = predictor.cumulative_score(values, moments, p.norm_quantile, p.local_components)
    soften_beyond(score, EVIDENCE_CAP * model.threshold)
    with np.errstate(invalid="ignore"):
        np.sqrt(score, out=score)
        score *= np.sqrt(native)
    bad = ~np.isfinite(score)
    score[bad] = native[bad]
    return score


def peak_severity(values):
    """Largest finite value of `values`, never below 0.0."""
    values = np.asarray(values, dtype=np.float64)
    finite = values[np.isfinite(values)]
    return float(max(0.0, finite.max())) if finite.size else 0.0
