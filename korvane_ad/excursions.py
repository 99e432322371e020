"""Stretches in which a tag stayed beyond its normal band around an event.

The excursion is the stretch that holds the event's farthest reading; the
departures are every stretch beyond the band on the event's side that
reaches into the event (widened backwards by the lead-in), deep enough to be
worth reporting. Neighbouring events bound each other, so two events never
describe the same reading.
"""

import numpy as np

from ._args import checked
from .descriptions import _ms, beyond_normal
from .run_figures import _run_figures, gap_allowance
from .spikes import DEPARTURE_LEAD_STEPS
from .timebase import utc_iso

# Least depth beyond the band edge, in band widths, of a departure that is
# not the event's own excursion.
DEPARTURE_MIN_DEPTH = 0.1

# Departures listed per event; all of them are counted.
MAX_DEPARTURES = 20


def _beyond(v, direction, low, high):
    return v > high if direction == "high" else v < low


def _allowance(allowance_ms, s, step_ms):
    return allowance_ms if allowance_ms is not None else gap_allowance(None, s.name, step_ms)


@checked(start_ms=int, end_ms=int, direction=str, step_ms=int, lower_ms=(int, None), upper_ms=(int, None),
         allowance_ms=(int, None))
def excursion(s, start_ms, end_ms, direction, band, step_ms, lower_ms=None, upper_ms=None, allowance_ms=None):
    """The run of readings beyond the band around the event window's
    farthest reading, or None when that reading is not beyond on `direction`."""
    if direction not in ("high", "low") or band is None or len(s) == 0:
        return None
    center, low, high = band
    t = s.t_ms
    a, b = np.searchsorted(t, [start_ms, end_ms], side="left").tolist()
    if b <= a:
        return None
    k = a + int(np.argmax(np.abs(s.v[a:b] - center)))
    beyond = _beyond(s.v, direction, low, high)
    if not beyond[k]:
        return None
    lo = 0 if lower_ms is None else int(np.searchsorted(t, lower_ms, side="left"))
    hi = len(t) - 1 if upper_ms is None else int(np.searchsorted(t, upper_ms, side="right")) - 1
    allowance = _allowance(allowance_ms, s, step_ms)
    # Walk outwards from the anchor over readings still beyond the band.
    before = np.flatnonzero(~beyond[lo:k])
    first = k if k <= lo else (lo + int(before[-1]) + 1 if len(before) else lo)
    first = min(first, k)
    after = np.flatnonzero(~beyond[k + 1:hi + 1])
    last = k if k >= hi else (k + int(after[0]) if len(after) else hi)
    last = max(last, k)
    record = {"tag": s.name, "direction": direction, "firstUtc": utc_iso(int(t[first])),
              "lastUtc": utc_iso(int(t[last])), "firstMs": int(t[first]), "lastMs": int(t[last]),
              "readings": last - first + 1}
    record.update(_run_figures(t, first, last, step_ms, allowance, upper_ms))
    record["reachesUpperBound"] = last == hi
    return record


@checked(start_ms=int, end_ms=int, direction=str, step_ms=int, lower_ms=(int, None), upper_ms=(int, None),
         own_first_ms=(int, None), allowance_ms=(int, None))
def departures(s, start_ms, end_ms, direction, band, step_ms, lower_ms=None, upper_ms=None, own_first_ms=None,
               allowance_ms=None):
    """Every run beyond the band on `direction` that overlaps the event
    (from the lead-in before its start to its end), in time order."""
    if direction not in ("high", "low") or band is None or len(s) == 0:
        return []
    _, low, high = band
    width = high - low
    lo = 0 if lower_ms is None else int(np.searchsorted(s.t_ms, lower_ms, side="left"))
    hi = len(s) if upper_ms is None else int(np.searchsorted(s.t_ms, upper_ms, side="right"))
    t, v = s.t_ms[lo:hi], s.v[lo:hi]
    at = np.flatnonzero(_beyond(v, direction, low, high))
    if len(at) == 0 or width <= 0:
        return []
    allowance = _allowance(allowance_ms, s, step_ms)
    starts = np.concatenate(([0], np.flatnonzero(np.diff(at) > 1) + 1))
    ends = np.concatenate((starts[1:] - 1, [len(at) - 1]))
    reach = start_ms - DEPARTURE_LEAD_STEPS * max(step_ms, 0)
    records = []
    for a, b in zip(at[starts].tolist(), at[ends].tolist()):
        first_ms, last_ms = int(t[a]), int(t[b])
        if last_ms < reach or first_ms > end_ms:
            continue
        part = v[a:b + 1]
        k = int(np.argmax(part)) if direction == "high" else int(np.argmin(part))
        deepest = float(part[k])
        depth = float((deepest - high) / width if direction == "high" else (low - deepest) / width)
        if depth < DEPARTURE_MIN_DEPTH and first_ms != own_first_ms:
            continue
        record = {"firstUtc": utc_iso(first_ms), "lastUtc": utc_iso(last_ms), "firstMs": first_ms,
                  "lastMs": last_ms, "readings": b - a + 1}
        record.update(_run_figures(t, a, b, step_ms, allowance, upper_ms))
        record.update({"deepestValue": deepest, "deepestUtc": utc_iso(int(t[a + k])), "depth": depth})
        records.append(record)
    return records


@checked(event=dict, tag=str, runs=list, band=(tuple, None))
def _use_deepest_reading(event, tag, runs, band):
    """Raises the event's (and its leading sensor's) figure to the deepest
    departure's when that lies farther beyond normal."""
    deepest = max(runs, key=lambda run: run["depth"])
    times, direction = beyond_normal(np.array([deepest["deepestValue"]], dtype=np.float64), band)
    if times is None or times <= (event.get("timesBeyondNormal") or 0.0):
        return
    event["timesBeyondNormal"], event["direction"] = times, direction
    for sensor in event.get("sensors") or []:
        if sensor["tag"] == tag:
            sensor["timesBeyondNormal"], sensor["direction"] = times, direction


def _lower_bound(before):
    """First reading time an event may describe: after its predecessor's end,
    excursion and last departure."""
    return max(_ms(before["endUtc"]), before.get("excursion", {}).get("lastMs", -1) + 1,
               before.get("lastOutsideMs", -1) + 1)


@checked(events=list, series=dict, step=int, from_ms=(int, None), to_ms=(int, None))
def attach_excursions(events, series, band_of, step, from_ms, to_ms, allowance_of=None):
    """Adds to every event its leading tag's excursion, departures and the
    time spent outside the band; events keep their order."""
    starts = [_ms(event["startUtc"]) for event in events]
    by_start = sorted(range(len(events)), key=lambda i: starts[i])
    for position, i in enumerate(by_start):
        event = events[i]
        lower = from_ms if position == 0 else _lower_bound(events[by_start[position - 1]])
        upper = starts[by_start[position + 1]] if position + 1 < len(by_start) else to_ms
        tag = event.get("leadingTag")
        if tag not in series:
            continue
        s, start, end = series[tag], starts[i], _ms(event["endUtc"])
        direction = event.get("direction", "unknown")
        band = band_of(tag)
        allowance = allowance_of(tag) if allowance_of is not None else None
        found = excursion(s, start, end, direction, band, step, lower, upper, allowance)
        if found is not None:
            reaches = found.pop("reachesUpperBound")
            found["untilPeriodEnd"] = bool(reaches and position + 1 == len(events))
            event["excursion"] = found
        runs = departures(s, start, end, direction, band, step, lower, upper,
                          found["firstMs"] if found is not None else None, allowance)
        if not runs:
            continue
        event.update({"departures": runs[:MAX_DEPARTURES], "departureCount": len(runs),
                      "firstOutsideUtc": runs[0]["firstUtc"], "firstOutsideMs": runs[0]["firstMs"],
                      "lastOutsideUtc": runs[-1]["lastUtc"], "lastOutsideMs": runs[-1]["lastMs"],
                      "outsideSeconds": int(sum(run["durationSeconds"] for run in runs)),
                      "outsideGapSeconds": int(sum(run["gapSeconds"] for run in runs))})
        _use_deepest_reading(event, tag, runs, band)
