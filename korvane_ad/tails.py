"""Trimming of alarm-event tails that only the principal-components
channels hold up.

The principal-components statistics react to any change of the joint state
and are slow to settle after an excursion, so an event's tail is confirmed on
a support line in which they weigh less than the residual channel and the
sequential line. A quiet pass with lighter weights and a pass that bounds the
component evidence by the healthy-state distance may end the event earlier.
"""

import numpy as np

from ._args import as_int, checked

PCA_TAIL_WEIGHT = 0.4375
RESIDUAL_TAIL_WEIGHT = 0.875
SEQUENTIAL_TAIL_WEIGHT = 0.5
QUIET_PCA_WEIGHT = 0.375
QUIET_RESIDUAL_WEIGHT = 0.75
QUIET_SEQUENTIAL_WEIGHT = 0.125

_STANDARD = (PCA_TAIL_WEIGHT, RESIDUAL_TAIL_WEIGHT, SEQUENTIAL_TAIL_WEIGHT)
_QUIET = (QUIET_PCA_WEIGHT, QUIET_RESIDUAL_WEIGHT, QUIET_SEQUENTIAL_WEIGHT)


@checked(channels=dict, pca_weight=float, residual_weight=float, sequential_weight=float)
def _tail_support(model, channels, sequential, pca_weight, residual_weight, sequential_weight):
    """Per cell: the larger (NaN-ignoring) of the reweighted fused channels in
    threshold units and the weighted sequential line."""
    evidence = dict(channels)
    evidence["pca"] = channels["pca"] * pca_weight
    if "resid" in evidence:
        evidence["resid"] = evidence["resid"] * residual_weight
    fused = model._fuse(evidence, len(sequential)) / model.threshold
    return np.fmax(fused, sequential * sequential_weight)


@checked(close=float, minimum=int)
def _last_tail_support(support, close, minimum):
    """Last position whose support exceeds `close`, when the stretch from
    position 0 through it holds at least `minimum` cells; else None."""
    with np.errstate(invalid="ignore"):
        supported = np.flatnonzero(support > close)
    if supported.size == 0 or supported[-1] < minimum - 1:
        return None
    return int(supported[-1])


def _support_end(model, evidence, seq, weights, close, minimum):
    return _last_tail_support(_tail_support(model, evidence, seq, *weights), close, minimum)


@checked(channels=dict, events=list, close=float)
def trim_pca_tails(model, channels, sequential, events, close, healthy_distance=None):
    """Events with their ends moved back to their last supported cell (see
    the module text); none grows and each keeps at least `short_window` cells."""
    minimum = model.params.short_window
    trimmed = []
    for start, end in events:
        start = as_int("events item", start)
        if end - start + 1 <= minimum:
            trimmed.append((start, end))
            continue
        span = slice(start, end + 1)
        evidence = {name: values[span] for name, values in channels.items()}
        seq = sequential[span]
        last = _support_end(model, evidence, seq, _STANDARD, close, minimum)
        if last is None:
            trimmed.append((start, end))
            continue
        confirmed_end = last
        quiet = _support_end(model, evidence, seq, _QUIET, close, minimum)
        if quiet is not None and last - quiet >= minimum:
            confirmed_end = quiet
        if healthy_distance is not None:
            distance = healthy_distance[span]
            bounded = dict(evidence)
            bounded["pca"] = np.minimum(evidence["pca"], distance)
            healthy_end = _support_end(model, bounded, seq, _STANDARD, close, minimum)
            if (healthy_end is not None and last - healthy_end >= minimum
                    and np.isfinite(distance[healthy_end + 1:last + 1]).all()):
                confirmed_end = min(confirmed_end, healthy_end)
        trimmed.append((start, start + confirmed_end))
    return trimmed
