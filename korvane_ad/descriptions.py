"""What a report reader needs to know of one alarm event: whether it is
still open, its rank, how far each sensor went beyond its normal band, the
leading sensor and, for the top incidents, its chart."""

import math
import numbers

import numpy as np

from ._args import checked
from .charts import _slice, chart
from .series import parse_timestamps
from .spikes import DEPARTURE_LEAD_STEPS, normal_band

# Incidents ranked below this get a chart.
CHART_INCIDENTS = 3


@checked(text=str)
def _ms(text):
    return int(parse_timestamps([text])[0])


def _finite(value):
    """`value` as a float when it is a finite number, else minus infinity,
    so a missing figure ranks below every real one."""
    if isinstance(value, (numbers.Real, np.number, np.bool_)):
        value = float(value)
        if math.isfinite(value):
            return value
    return -math.inf


@checked(band=(tuple, None))
def beyond_normal(values, band):
    """(largest deviation from the band centre in upper half-widths,
    "high"/"low"/"inside"), or (None, "unknown") without band or readings."""
    if band is None or len(values) == 0:
        return None, "unknown"
    center, _, high = band
    d = np.asarray(values, dtype=np.float64) - center
    i = int(np.argmax(np.abs(d)))
    ratio = float(abs(d[i]) / (high - center))
    if ratio <= 1.0:
        return ratio, "inside"
    return ratio, "high" if d[i] > 0 else "low"


@checked(sensors=list)
def leading_sensor(sensors):
    """The sensor with the greatest (peak severity, times beyond normal,
    contribution); the earlier one on equal figures."""
    leader, best = None, None
    for sensor in sensors:
        key = (_finite(sensor.get("peakSeverity")), _finite(sensor.get("timesBeyondNormal")),
               _finite(sensor.get("contribution")))
        if leader is None or key > best:
            leader, best = sensor, key
    return leader


def _describe_sensor(sensor, series, artifact, before, end):
    if not isinstance(sensor, dict):
        raise TypeError(f"sensor must be dict, not {type(sensor).__name__}")
    tag = sensor["tag"]
    s = series.get(tag)
    values = _slice(s, before, end)[1] if s is not None else np.empty(0)
    band = normal_band(artifact, tag)
    sensor["timesBeyondNormal"], sensor["direction"] = beyond_normal(values, band)
    if band is not None:
        sensor["normalLow"], sensor["normalHigh"] = band[1], band[2]


@checked(event=dict, rank=int, series=dict, artifact=dict, to_ms=(int, None), step=int, from_ms=(int, None))
def _describe_event(event, rank, series, artifact, to_ms, step, from_ms=None):
    """Adds `ongoing`, `rank`, the leading sensor's figures and, for the top
    incidents, `chart` to the event; sets each sensor's figures."""
    start, end = _ms(event["startUtc"]), _ms(event["endUtc"])
    before = start - DEPARTURE_LEAD_STEPS * max(step, 0)
    if from_ms is not None:
        # Never reach back before the period, nor before the event itself.
        before = max(before, min(start, from_ms))
    event["ongoing"] = to_ms is not None and end > to_ms
    event["rank"] = rank
    sensors = event.get("sensors", [])
    for sensor in sensors:
        _describe_sensor(sensor, series, artifact, before, end)
    leader = leading_sensor(sensors) or {"tag": None, "timesBeyondNormal": None, "direction": "unknown"}
    event["leadingTag"] = leader["tag"]
    event["timesBeyondNormal"] = leader["timesBeyondNormal"]
    event["direction"] = leader["direction"]
    tag = leader["tag"]
    if rank < CHART_INCIDENTS and tag in series:
        picture = chart(series[tag], start, end, step, normal_band(artifact, tag))
        if picture is not None:
            event["chart"] = picture
