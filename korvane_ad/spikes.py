"""Spike records of an analysis result and the normal band of a tag.

A spike is a reading, or two in a row, that left the signal's normal range
for too short a time to be an alarm event. Its record says which reading it
was, how far beyond the band it went and whether it is worth mentioning
beside the events.
"""

import math

import numpy as np

# Grid steps before an event's start that still belong to the event: the
# opening test needs a few cells above the level, and the readings leading
# into it show the departure that opened the event.
DEPARTURE_LEAD_STEPS = 3

# Depth beyond the band edge, in band widths, from which a spike is notable.
NOTABLE_DEPTH = 0.1


def normal_band(artifact, tag):
    """(centre, low, high) of the tag from the artifact's "normalRanges"
    [p01, p50, p99]; None without an entry or when p99 is not above p50 and p01."""
    entry = artifact.get("normalRanges", {}).get(tag)
    if not isinstance(entry, (list, tuple)) or len(entry) != 3:
        return None
    low, centre, high = (float(x) for x in entry)
    if high > centre and high > low:
        return centre, low, high
    return None


def _reading(s, cell_end):
    """Position of the tag's reading that the grid holds at the peak: the last
    sample before the cell's end, or the first one after when there is none."""
    at = int(np.searchsorted(s.t_ms, cell_end, side="left")) - 1
    return max(at, 0)


def _depth(value, band):
    if band is None or not math.isfinite(value):
        return 0.0
    _, low, high = band
    width = high - low
    if value > high:
        return (value - high) / width
    if value < low:
        return (low - value) / width
    return 0.0


def _inside(t_ms, spans):
    return any(start <= t_ms < end for start, end in spans)


def collect(names, t0, step, spikes, series, band_of, alarm_spans, utc_iso):
    """One record per spike triple (peak cell, tag column, peak ratio),
    strongest first (equal ratios in cell order)."""
    records = []
    for cell, column, ratio in sorted(spikes, key=lambda spike: -spike[2]):
        tag = names[column]
        cell_start = int(t0) + int(cell) * int(step)
        s = series.get(tag)
        if s is not None and len(s):
            at = _reading(s, cell_start + int(step))
            t_ms, value = int(s.t_ms[at]), float(s.v[at])
        else:
            t_ms, value = cell_start, math.nan
        depth = float(_depth(value, band_of(tag)))
        records.append({"tag": tag, "timestampUtc": utc_iso(t_ms), "value": value, "depth": depth,
                        "peakRatio": float(ratio),
                        "notable": bool(not _inside(t_ms, alarm_spans) and depth >= NOTABLE_DEPTH)})
    return records
