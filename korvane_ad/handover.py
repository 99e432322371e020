"""Turns the analysis result of a report window into the form the report
reads: the period, described events with their charts, excursions and
departures, and the data gaps; and keeps the summary beside the model for
the comparison with the next report."""

from ._args import checked
from .charts import CHART_MIN_CONTEXT_CELLS, CHART_POINTS, _slice, chart  # noqa: F401
from .data_gaps import MAX_DATA_GAPS, data_gaps  # noqa: F401
from .descriptions import CHART_INCIDENTS, _describe_event, _finite, _ms, beyond_normal, leading_sensor  # noqa: F401
from .excursions import (DEPARTURE_MIN_DEPTH, MAX_DEPARTURES, _use_deepest_reading,  # noqa: F401
                         attach_excursions, departures, excursion)
from .run_figures import EXCURSION_MAX_GAP_STEPS, _gaps, _interval, _run_figures, gap_allowance  # noqa: F401
from .spikes import normal_band
from .summary import (SUMMARY_FORMAT, SUMMARY_SIGNALS, SUMMARY_SUFFIX, _period_seconds,  # noqa: F401
                      compare_and_store, read_summary, summarize, summary_path)
from .timebase import utc_iso


def _period(result, artifact, start, end, step):
    period = {"fromUtc": result.get("scoredFromUtc"), "toUtc": None if end is None else utc_iso(end),
              "fromMs": start, "toMs": end, "stepMs": step}
    result["period"] = period
    window = artifact.get("window") or {}
    if window.get("startMs") is not None and window.get("trainEndMs") is not None:
        period["baselineFromUtc"] = utc_iso(int(window["startMs"]))
        period["baselineToUtc"] = utc_iso(int(window["trainEndMs"]))


@checked(result=dict, series=dict, artifact=dict)
def enrich(result, series, artifact):
    """Adds `period`, the event descriptions, excursions and departures, and
    `dataGaps`/`dataGapCount` to the result in place; returns it."""
    model = artifact["model"]
    step = int(getattr(model, "step", None) or 0)
    scored_from = result.get("scoredFromUtc")
    start = _ms(scored_from) if scored_from else None
    ends = [int(s.t_ms[-1]) for s in series.values() if len(s)]
    end = max(ends) if ends else start
    _period(result, artifact, start, end, step)

    events = result.get("events", [])
    order = sorted(range(len(events)), key=lambda i: (-(events[i].get("peakSeverity") or 0.0), i))
    rank = {i: position for position, i in enumerate(order)}
    for i, event in enumerate(events):
        _describe_event(event, rank[i], series, artifact, end, step, start)

    def band_of(tag):
        return normal_band(artifact, tag)

    def allowance_of(tag):
        return gap_allowance(model, tag, step)

    attach_excursions(events, series, band_of, step, start, end, allowance_of)
    result["dataGaps"], result["dataGapCount"] = data_gaps(series, start, end, allowance_of)
    return result
