"""Hysteresis events on a per-sample anomaly score.

An event opens where the score passes a k-of-n opening test, stays open while
the score is above a lower closing level, and is reported as an inclusive
range (start, end) of 0-based sample indices. Close events are merged and
short ones dropped.
"""

from dataclasses import dataclass

import numpy as np
from scipy import ndimage

from ._args import as_int, checked, exact
from .temporal import kth_of_last_n


@dataclass
class EventParams:
    close_quantile: float = 0.95
    close_ratio: float = 0.5
    open_k: int = 2
    open_n: int = 3
    min_len: int = 3
    merge_gap: int = 60


def _finite_or_lowest(score):
    score = np.asarray(score, dtype=np.float64)
    return np.where(np.isfinite(score), score, -np.inf)


@checked(open_thr=float, close_thr=(float, None))
def find_events(score, open_thr, p, close_thr=None, *, opening_score=None):
    """Event ranges of `score`, merged and length-filtered by `p`.

    A non-finite sample can neither open an event nor keep one open. An event
    starts at its first opening sample and ends at the last sample of its
    run above the closing level (`close_thr`, at most `open_thr`; by default
    `p.close_ratio` times `open_thr`). `opening_score`, when given, replaces
    the score in the opening test only.
    """
    s = _finite_or_lowest(score)
    opening = s if opening_score is None else _finite_or_lowest(opening_score)
    if p.open_n > 1:
        seeds = kth_of_last_n(opening, p.open_k, p.open_n) > open_thr
    else:
        seeds = opening > open_thr
    if close_thr is None:
        close = p.close_ratio * open_thr
    else:
        close = open_thr if open_thr < close_thr else close_thr
    stay = s > close
    labelled, count = ndimage.label(stay)
    if count == 0:
        return []
    slices = ndimage.find_objects(labelled)
    segments = []
    for lab in np.unique(labelled[seeds & stay]).tolist():
        sl = slices[lab - 1][0]
        first_seed = int(np.argmax(seeds[sl]))
        segments.append((sl.start + first_seed, sl.stop - 1))
    return merge_events(segments, p)


def _pair(item):
    start, end = item
    return as_int("segments item", start), as_int("segments item", end)


@checked(segments=list)
def merge_events(segments, p):
    """Join ranges with at most `p.merge_gap` samples between them, then keep
    those at least `p.min_len` samples long. The input list is not changed."""
    merged = []
    for a, b in sorted(_pair(item) for item in segments):
        if merged and a - merged[-1][1] - 1 <= p.merge_gap:
            if b > merged[-1][1]:
                merged[-1][1] = b
        else:
            merged.append([a, b])
    return [(a, b) for a, b in merged if b - a + 1 >= p.min_len]


@checked(events=list, n=int)
def events_to_mask(events, n):
    """Boolean mask of `n` samples, true inside every (start, end) range."""
    mask = np.zeros(n, dtype=bool)
    for item in events:
        a, b = exact("events item", item, tuple)
        mask[as_int("events item", a) : as_int("events item", b) + 1] = True
    return mask
