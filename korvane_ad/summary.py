"""The summary of the last analysis made with a model, kept beside its
artifact, and the comparison of this report with the previous one."""

import json
import os

from ._args import checked
from .lifecycle import _atomic_write

SUMMARY_SUFFIX = ".summary.json"
SUMMARY_FORMAT = 2
# Most leading tags kept in `signals`.
SUMMARY_SIGNALS = 50


@checked(model_path=str)
def summary_path(model_path):
    return model_path + SUMMARY_SUFFIX


@checked(period=dict)
def _period_seconds(period):
    start, end = period.get("fromMs"), period.get("toMs")
    if type(start) is not int or type(end) is not int:
        return 0
    return max(end - start, 0) // 1000


@checked(result=dict, window=(dict, None))
def summarize(result, window=None):
    """The summary record of an enriched analysis result."""
    events = result.get("events", [])
    signals = sorted({event["leadingTag"] for event in events if event.get("leadingTag")})
    period = result.get("period", {})
    record = {"format": SUMMARY_FORMAT}
    record.update(window or {})
    alarm = 0
    for event in events:
        alarm += event.get("durationSeconds", 0) or 0
    record.update({"periodFromUtc": period.get("fromUtc"), "periodToUtc": period.get("toUtc"),
                   "periodSeconds": _period_seconds(period), "incidentCount": len(events),
                   "alarmSeconds": int(alarm), "ongoingCount": sum(1 for event in events if event.get("ongoing")),
                   "spikeCount": int(result.get("spikeCount", 0)), "signals": signals[:SUMMARY_SIGNALS]})
    return record


@checked(model_path=str)
def read_summary(model_path):
    """The stored summary record, or None for a missing, damaged or foreign file."""
    try:
        with open(summary_path(model_path), encoding="utf-8") as f:
            value = json.loads(f.read())
    except (OSError, ValueError, RecursionError):
        # A deeply nested file is as damaged as a cut-off one.
        return None
    if not isinstance(value, dict) or value.get("format") != SUMMARY_FORMAT:
        return None
    return value


@checked(result=dict, model_path=str, window=(dict, None))
def compare_and_store(result, model_path, window=None):
    """Sets the result's `comparison` (this summary, the stored one) and
    stores this summary; False when the file could not be written."""
    current = summarize(result, window)
    previous = read_summary(model_path)
    result["comparison"] = {"current": current, "previous": previous}
    data = json.dumps(current, ensure_ascii=True, separators=(", ", ": ")).encode("utf-8")
    path = summary_path(model_path)
    try:
        _atomic_write(path, data)
    except OSError:
        return False
    return os.path.exists(path)
