"""Evidence softening and the support test of alarm events.

Evidence far above its cap says no more than evidence somewhat above it, and
unbounded values would let one reading dominate every maximum taken later,
so values beyond the cap are put on a logarithmic scale and bounded.
"""

import numpy as np

from ._args import checked
from .series import runs

# Evidence cap in multiples of the alarm threshold (ratios use it directly).
EVIDENCE_CAP = 1000000.0
# Bound of softened evidence, in multiples of the cap.
SOFT_CAP_LIMIT = 400.0


@checked(cap=float)
def soften_beyond(evidence, cap):
    """In place: every finite value above `cap` becomes cap * (1 + log10(value / cap)),
    then the whole array is bounded at `SOFT_CAP_LIMIT` * cap (so +inf lands
    exactly there; NaN and values below the bound are left alone)."""
    with np.errstate(invalid="ignore"):
        over = np.isfinite(evidence) & (evidence > cap)
    evidence[over] = cap * (1.0 + np.log10(evidence[over] / cap))
    np.clip(evidence, None, cap * SOFT_CAP_LIMIT, out=evidence)


def longest_run(over):
    """Length in cells of the longest stretch of true flags; 0 when there is none."""
    return max((end - start for start, end in runs(over)), default=0)


def _overlaps(a, b, others):
    return any(a <= x1 and x0 <= b for x0, x1 in others)


@checked(events=list, fused_events=list, min_run=int)
def keep_supported(events, fused_events, over_line, min_run):
    """The events that overlap a fused event (ends included) or, failing
    that, in which `over_line` holds for at least `min_run` cells in a row."""
    kept = []
    for a, b in events:
        if _overlaps(a, b, fused_events) or longest_run(over_line[a:b + 1]) >= min_run:
            kept.append((a, b))
    return kept
