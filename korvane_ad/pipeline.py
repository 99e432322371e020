"""Training flow of the analysis and the analysis run of a report.

`train` chooses the baseline and whether it can be trusted, keeps the
history inside the cell budget, leaves out flagged spans and implausible
spikes, fits and calibrates the multi-sensor model and assembles the
artifact; `refresh` decides, on every daily training, whether the stored
reference stays, is replaced or is held. `analyze` scores a report window
with a trained artifact and assembles the analysis result.
"""

import sys
import time

import numpy as np

from . import ARTIFACT_FORMAT, VERSION, budget, reference
from ._args import checked
from .lifecycle import artifact_problem, inside, schema_problem
from .model import PROVISIONAL, UNVERIFIED, AssetModel, Params, held_cells, native_step, schema_hash
from .robust import mad_sigma, resolution
from .scoring import (CLOSE_GAP_FRACTION, QUARANTINE_PAD_CELLS, SUPPORT_GAP_CELLS, WindowScores,  # noqa: F401
                      score_window)
from .series import Quality, TagSeries, runs  # noqa: F401
from .softening import EVIDENCE_CAP, SOFT_CAP_LIMIT, keep_supported, longest_run, soften_beyond  # noqa: F401
from .spike_finding import SPIKE_MAX_CELLS, find_spikes  # noqa: F401
from .spikes import collect as collect_spikes
from .spikes import normal_band
from .tag_severity import peak_severity, tag_severity  # noqa: F401
from .tails import (PCA_TAIL_WEIGHT, QUIET_PCA_WEIGHT, QUIET_RESIDUAL_WEIGHT,  # noqa: F401
                    QUIET_SEQUENTIAL_WEIGHT, RESIDUAL_TAIL_WEIGHT, SEQUENTIAL_TAIL_WEIGHT, trim_pca_tails)
from .timebase import bounds, utc_iso

DEFAULT_ALPHA = 0.001
FIT_FRACTION = 0.7
BOOTSTRAP_FRACTION = 0.7
LEGACY_SCORE_PER_RATIO = -0.02
TOP_ANOMALIES = 50
TOP_SENSORS = 5
TOP_SPIKES = 20
QUARANTINE_MAX_SHARE = 0.5
# Follows the default alpha, not the alpha of a run: what is physically
# implausible does not depend on how often the model may alarm.
IMPLAUSIBLE_SIGMAS = 1 / np.sqrt(DEFAULT_ALPHA)
METHOD = "Calibrated multi-sensor statistical model"

_DEFAULT_PLAN = budget.Plan()
_HOUR_MS = 3600000.0

FLAGGED_FALLBACK = ("the flagged part of the history was more than half of it, or left too little to train on, "
                    "and may be a new normal: the baseline was trained on all of it")


class InsufficientData(Exception):
    """Too little clean data is left to train a model."""


# --- time helpers ------------------------------------------------------------

def _cut(series, keep):
    """New series of every tag, with the samples where `keep(t_ms)` holds (copies)."""
    out = {}
    for name, s in series.items():
        mask = keep(s.t_ms)
        out[name] = TagSeries(name, s.t_ms[mask], s.v[mask])
    return out


@checked(series=dict, fraction=float, span=(tuple, None))
def split_by_time(series, fraction, span=None):
    start, end = span if span else bounds(series)
    cut = int(start + fraction * (end - start))
    return _cut(series, lambda t: t < cut), _cut(series, lambda t: t >= cut)


@checked(alpha=float)
def product_params(alpha=DEFAULT_ALPHA):
    return Params(alpha=float(np.fmin(np.fmax(alpha, 0.0001), 0.5)))


# --- training window and baseline trust --------------------------------------

@checked(start=int, end=int, until_ms=(int, None))
def bootstrap_reason(start, end, until_ms):
    if until_ms is None:
        return "no previous report: the first part of the available data is the baseline"
    if until_ms <= start:
        return "no data before the previous report: the first part of the available data is the baseline"
    if until_ms - start < end - until_ms:
        before = (until_ms - start) / _HOUR_MS
        after = (end - until_ms) / _HOUR_MS
        return (f"the history before the previous report ({before:.1f} h) is shorter than the window to score "
                f"({after:.1f} h): the first part of the available data is the baseline")
    return ""


@checked(series=dict, until_ms=(int, None))
def training_window(series, until_ms, screened):
    start, end = bounds(series)
    why = bootstrap_reason(start, end, until_ms)
    if why:
        return {"mode": "bootstrap", "startMs": start, "trainEndMs": int(start + BOOTSTRAP_FRACTION * (end - start)) + 1,
                "baselineTrust": "unverified", "baselineTrustReason": why}
    if not screened:
        return {"mode": "history", "startMs": start, "trainEndMs": until_ms, "baselineTrust": "unverified",
                "baselineTrustReason": "the history was not screened by a previous report (no quarantine record)"}
    return {"mode": "history", "startMs": start, "trainEndMs": until_ms, "baselineTrust": "verified",
            "baselineTrustReason": "trained on history before the previous report with its flagged spans left out"}


@checked(until_ms=(int, None), min_step=int)
def reading_plan(extent, until_ms, min_step=0):
    if extent is None:
        return budget.Plan()
    has_history = bootstrap_reason(extent.start_ms, extent.end_ms, until_ms) == ""
    return budget.reading_plan(extent, until_ms if has_history else None, min_step)


@checked(series=dict, cut_ms=int)
def _before(series, cut_ms, spans):
    out, removed = {}, 0
    for name, s in series.items():
        keep = s.t_ms < cut_ms
        bad = keep & inside(s.t_ms, spans)
        removed += int(np.count_nonzero(bad))
        keep &= ~bad
        out[name] = TagSeries(name, s.t_ms[keep], s.v[keep])
    return out, removed


# --- implausible samples -----------------------------------------------------

def _far_from_dwelt(v, far, dwelt, reach):
    """`far` without the samples that lie within `reach` of a level the
    signal dwelt at."""
    levels = np.sort(np.concatenate(dwelt))
    at = np.flatnonzero(far)
    above = np.searchsorted(levels, v[at], side="left")
    top = len(levels) - 1
    nearest = np.minimum(np.abs(v[at] - levels[np.clip(above - 1, 0, top)]),
                         np.abs(v[at] - levels[np.clip(above, 0, top)]))
    far[at[nearest <= reach]] = False


@checked(history=dict)
def drop_implausible(history, keep_dwelt=False):
    """Remove short spikes (at most `SPIKE_MAX_CELLS` samples in a row) far
    from each tag's median; a tag that would lose more than half of its
    samples keeps them all. Returns (history, samples removed)."""
    out, total = {}, 0
    for name, s in history.items():
        v = s.v
        out[name] = s
        if len(v) < 3:
            continue
        med = float(np.median(v))
        # Each candidate replaces the scale only when strictly greater, so a
        # NaN spread stays NaN and flags nothing.
        scale = mad_sigma(v)
        for candidate in (0.5 * resolution(v), 1e-9 * (abs(med) if abs(med) > 1 else 1)):
            if candidate > scale:
                scale = candidate
        reach = IMPLAUSIBLE_SIGMAS * scale
        far = np.abs(v - med) > reach
        if far.any():
            dwelt = []
            for a, b in runs(far):
                if b - a > SPIKE_MAX_CELLS:
                    far[a:b] = False
                    dwelt.append(v[a:b])
            if keep_dwelt and dwelt and far.any():
                _far_from_dwelt(v, far, dwelt, reach)
        n_far = int(np.count_nonzero(far))
        if n_far == 0 or n_far > QUARANTINE_MAX_SHARE * len(v):
            continue
        out[name] = TagSeries(name, s.t_ms[~far], v[~far])
        total += n_far
    return out, total


# --- fitting -----------------------------------------------------------------

def _samples(series):
    return sum(len(s) for s in series.values())


@checked(history=dict, min_step=int)
def _fit(history, params, min_step=0):
    if _samples(history) == 0:
        raise InsufficientData("No numeric samples left to train on")
    cleaned, dropped = drop_implausible(history, False)
    start, end = bounds(cleaned)
    fit_part, calibration_part = split_by_time(cleaned, FIT_FRACTION)
    model = AssetModel(params).fit(fit_part, span_ms=end - start, min_step=min_step)
    if not model.names:
        raise InsufficientData(f"No tag has the {params.min_train_samples} clean samples needed for training")
    model.implausible_cells = dropped
    model.calibrate(calibration_part, context=fit_part)
    kept = drop_implausible(history, True)[0]
    met = split_by_time(kept, FIT_FRACTION, span=(start, end))[1]
    if _samples(met) != _samples(calibration_part):
        model.calibrate_lines(met, context=fit_part)
    return model


# --- artifact helpers --------------------------------------------------------

def grid_resolution(model):
    recorded = getattr(model, "native_step", 0) or model.step
    return {"stepMs": int(model.step), "recordedStepMs": int(recorded), "reduced": bool(model.step > recorded)}


@checked(history=dict)
def normal_ranges(history):
    return {name: [float(x) for x in np.percentile(s.v, [1, 50, 99])] for name, s in history.items() if len(s)}


@checked(series=dict, flagged=dict)
def tag_stats(series, flagged):
    out = {}
    for name, s in series.items():
        if len(s) == 0:
            out[name] = {"count": 0, "anomalyCount": 0}
            continue
        p01, p99 = np.percentile(s.v, [1, 99])
        out[name] = {"count": len(s), "anomalyCount": int(flagged.get(name, 0)), "min": float(np.min(s.v)),
                     "max": float(np.max(s.v)), "mean": float(np.mean(s.v)), "p01": float(p01), "p99": float(p99)}
    return out


def dependency_versions():
    import joblib
    import scipy
    import sklearn

    return {"python": sys.version.split()[0], "numpy": np.__version__, "scipy": scipy.__version__,
            "scikit-learn": sklearn.__version__, "joblib": joblib.__version__, "korvane_ad": VERSION}


@checked(artifact=dict, series=dict, start_ms=int, min_step=int)
def resolution_problem(artifact, series, start_ms, min_step=0):
    model = artifact["model"]
    needed = max(budget.window_step(bounds(series)[1] - start_ms, len(model.names)), min_step)
    if model.step >= needed:
        return ""
    return (f"the window to report needs grid cells of {needed} ms to fit the analysis budget and the model was "
            f"trained on cells of {model.step} ms, retraining")


@checked(artifact=dict, from_ms=(int, None))
def scoring_start(artifact, from_ms):
    window = artifact["window"]
    record = artifact.get("reference")
    held = isinstance(record, dict) and record.get("state") == reference.HELD
    if (window["mode"] == "bootstrap" and not held) or from_ms is None:
        return int(window["trainEndMs"])
    return max(int(window["trainEndMs"]), from_ms)


@checked(candidate=dict, reason=str, share=(float, None))
def _promote(candidate, reason, share):
    candidate["reference"] = {"state": reference.PROMOTED, "reason": reason, "shiftedShare": share,
                              "heldReports": 0}
    return candidate


@checked(reason=str, share=(float, None))
def _hold(previous, share, reason, recent=None):
    if not isinstance(previous, dict):
        raise TypeError(f"previous must be dict, not {type(previous).__name__}")
    count = previous.get("reference", {}).get("heldReports", 0) + 1
    moments = recent.level_moments if recent is not None and recent.tier != PROVISIONAL else {}
    held = dict(previous)
    held["reference"] = {"state": reference.HELD, "reason": reason, "shiftedShare": share, "heldReports": count}
    held["severityMoments"] = moments
    return held


# --- training ----------------------------------------------------------------

def _trust_reasons(model, params):
    counts = f"{model.fit_cells} cells to learn from, {model.calibration['cells']} to calibrate on"
    reasons = []
    if model.tier == PROVISIONAL:
        reasons.append(f"the baseline ({counts}) is shorter than the {params.structural_cells} cells a model needs: "
                       "only provisional limits (a persistent deviation from the rolling median) are in use")
    elif model.tier == UNVERIFIED:
        reasons.append(f"the baseline ({counts}) is too short for a tail estimate of the alarm limit "
                       f"({params.full_calibration_cells} calibration cells): the limit is set at the largest "
                       "healthy evidence")
    if model.base_window < params.base_window:
        reasons.append(f"the baseline is too short for the {params.base_window}-cell rolling window: "
                       f"{model.base_window} cells are used")
    return reasons


def _no_spans():
    return np.empty((0, 2), dtype=np.int64)


@checked(series=dict, quality=dict, until_ms=(int, None))
def train(series, quality, params=None, until_ms=None, quarantine=None, screened=False, read=_DEFAULT_PLAN):
    params = params or product_params()
    if _samples(series) == 0:
        raise InsufficientData("No numeric samples available for training")
    window = training_window(series, until_ms, screened)
    cut = window["trainEndMs"]
    tags = budget.tags_with_records(series)
    recorded = read.recorded if read.step != 0 else native_step(series, params)
    step = budget.grid_step(read.step if read.step != 0 else recorded,
                            budget.window_step(bounds(series)[1] - cut, tags))
    min_step = step if step > recorded or read.step != 0 else 0
    series = budget.since(series, budget.history_start(cut, step, tags))
    spans = quarantine if quarantine is not None else _no_spans()
    history, removed = _before(series, cut, spans)
    total = removed + _samples(history)

    model = None
    if 0 < removed <= QUARANTINE_MAX_SHARE * total:
        try:
            model = _fit(history, params, min_step)
        except InsufficientData:
            model = None
    if model is None:
        if removed > 0:
            history, removed = _before(series, cut, _no_spans())
            window["baselineTrust"] = "unverified"
            window["baselineTrustReason"] = FLAGGED_FALLBACK
        model = _fit(history, params, min_step)

    if read.step != 0:
        model.native_step = recorded
    window["quarantinedSamples"] = removed
    window["implausibleSamples"] = model.implausible_cells
    names = sorted(series)
    maturity = {"fitCells": model.fit_cells, "calibrationCells": model.calibration["cells"],
                "baselineCells": model.baseline_cells, "baseWindow": model.base_window, "tier": model.tier}
    reasons = _trust_reasons(model, params)
    if reasons:
        if window["baselineTrust"] == "unverified":
            reasons.insert(0, window["baselineTrustReason"])
        window["baselineTrust"] = "unverified"
        window["baselineTrustReason"] = "; ".join(reasons)

    return {
        "format": ARTIFACT_FORMAT,
        "model": model,
        "tags": names,
        "trainedAtUtc": utc_iso(int(time.time() * 1000)),
        "params": params.to_dict(),
        "schemaHash": schema_hash(names),
        "stepMs": model.step,
        "resolution": grid_resolution(model),
        "window": window,
        "baselineTrust": window["baselineTrust"],
        "baselineTrustReason": window["baselineTrustReason"],
        "modelVersion": VERSION,
        "tagStatus": model.status,
        "calibration": model.calibration,
        "maturity": maturity,
        "reference": {"state": reference.INITIAL, "reason": "first model", "shiftedShare": None, "heldReports": 0},
        "quality": {name: q.as_dict() for name, q in quality.items()},
        "dependencies": dependency_versions(),
        "normalRanges": normal_ranges(history),
    }


# --- reference refresh -------------------------------------------------------

def _plain(artifact):
    return artifact if type(artifact) is dict else dict(artifact)


def _usable(previous, series, until_ms, read):
    """`previous` when it is a current artifact that can score this dataset
    at the budget's resolution, else None."""
    if not isinstance(previous, dict) or artifact_problem(previous):
        return None
    plain = _plain(previous)
    if schema_problem(plain, list(series)):
        return None
    start = until_ms if until_ms is not None else previous["window"]["trainEndMs"]
    if resolution_problem(plain, series, start, read.step):
        return None
    return previous


@checked(series=dict, quality=dict, until_ms=(int, None))
def refresh(series, quality, params, until_ms, quarantine, screened, previous, read=_DEFAULT_PLAN):
    params = params or product_params()
    previous = _usable(previous, series, until_ms, read)
    try:
        candidate = train(series, quality, params, until_ms, quarantine, screened, read)
    except InsufficientData:
        if previous is None:
            raise
        return _hold(previous, None, "too little clean history to train a candidate")
    if previous is None:
        return candidate
    if previous["maturity"]["tier"] == PROVISIONAL:
        return _promote(candidate, "the reference was only provisional", None)
    shift = reference.recent_shift(previous["model"], series, previous["window"]["trainEndMs"],
                                   candidate["window"]["trainEndMs"])
    if shift is None:
        return _hold(previous, None, "no new data since the reference was trained", candidate["model"])
    share = float(shift[0])
    if share <= params.drift_share:
        return _promote(candidate, "the data since the reference is not shifted from it", share)
    return _hold(previous, share, f"{round(share * 100)}% of the data since the reference is shifted from it",
                 candidate["model"])


# --- analysis run --------------------------------------------------------------

def window_coverage(model, s):
    """Grid cells the samples of `s` cover."""
    if len(s) <= 1:
        return len(s)
    return int(max(len(s), held_cells(s, model.step, model.params.stale_factor)))


def _base(artifact, model, quality, start_ms, missing, unknown):
    """The keys every outcome of an analysis shares."""
    window = dict(artifact["window"])
    schema = {"missingTags": missing, "unknownTags": unknown, "trainedSchemaHash": artifact["schemaHash"]}
    return {
        "schema": schema,
        "scoredFromUtc": utc_iso(start_ms),
        "trainedThroughUtc": utc_iso(window["trainEndMs"]),
        "baselineTrust": artifact["baselineTrust"],
        "baselineTrustReason": artifact["baselineTrustReason"],
        "trainingWindow": {"mode": window["mode"], "quarantinedSamples": int(window.get("quarantinedSamples", 0)),
                           "implausibleSamples": int(window.get("implausibleSamples", 0))},
        "modelVersion": artifact.get("modelVersion", VERSION),
        "dependencies": dependency_versions(),
        "resolution": grid_resolution(model),
        "quality": {name: q.as_dict() for name, q in quality.items()},
        "tagStatus": artifact.get("tagStatus", {}),
    }


def _short_form(status, reason, n_records, scoped, base):
    result = {"method": METHOD, "analysisStatus": status, "statusReason": reason, "sampleCount": n_records,
              "anomalyCount": 0, "anomaliesByTag": {}, "topAnomalies": [], "events": [], "spikeCount": 0,
              "notableSpikeCount": 0, "spikesByTag": {}, "spikes": [], "perTagStats": tag_stats(scoped, {})}
    result.update(base)
    return result


def _too_little(n_records, in_window, floor):
    if n_records == 0:
        return "no_data", "no samples in the window to report"
    if in_window == 0:
        return "insufficient_data", "none of the tags in the window was seen in training"
    return "too_little_data", (f"too little new data to judge: the busiest signal covers {in_window} of the "
                               f"{floor} readings needed since the previous report")


def _tag_hits(model, scored, in_event, s, column, start_ms):
    """(hit count, candidates) of one tag: its readings inside an event whose
    evidence exceeds the close threshold, at most `TOP_ANOMALIES` strongest."""
    cells = scored.cell_of(s.t_ms)
    evidence = np.nan_to_num(scored.per_tag[cells, column])
    hit = in_event[cells] & (evidence > model.close_threshold) & (s.t_ms >= start_ms)
    at = np.flatnonzero(hit)
    ratio = evidence[at] / model.threshold
    if at.size > TOP_ANOMALIES:
        keep = np.lexsort((-s.t_ms[at], -ratio))[:TOP_ANOMALIES]
        at, ratio = at[keep], ratio[keep]
    candidates = [(float(r), s.name, int(t), float(v)) for r, t, v in zip(ratio, s.t_ms[at], s.v[at])]
    return int(hit.sum()), candidates


def _top_anomalies(anomalies):
    anomalies.sort(key=lambda c: c, reverse=True)
    return [{"tag": tag, "timestampUtc": utc_iso(t), "value": value, "score": LEGACY_SCORE_PER_RATIO * ratio,
             "evidence": ratio} for ratio, tag, t, value in anomalies[:TOP_ANOMALIES]]


def _event_record(model, window_scores, k, a, b, baseline_trust):
    scored = window_scores.scored
    thr = model.threshold
    peaks = np.fmax.reduce(scored.per_tag[a:b + 1], axis=0)
    peaks[~np.isfinite(peaks)] = 0.0
    order = np.argsort(-peaks, kind="stable")[:TOP_SENSORS]
    total = float(peaks.sum())
    total = total if total != 0 else 1.0
    channels = {}
    for name, values in scored.channels.items():
        part = values[a:b + 1]
        if np.isfinite(part).any():
            channels[name] = float(np.nanmax(part) / thr)
    sensors = [{"tag": scored.names[j], "contribution": float(peaks[j] / total), "peakRatio": float(peaks[j] / thr),
                "peakSeverity": window_scores.tag_peaks[scored.names[j]][k]} for j in order if peaks[j] > 0]
    step = scored.step
    return {"startUtc": utc_iso(scored.t0 + a * step), "endUtc": utc_iso(scored.t0 + (b + 1) * step),
            "durationSeconds": (b - a + 1) * step // 1000, "peakRatio": float(np.nanmax(window_scores.alarm[a:b + 1])),
            "peakSeverity": peak_severity(window_scores.severity[a:b + 1]), "provisional": model.tier == PROVISIONAL,
            "baselineTrust": baseline_trust, "channels": channels, "sensors": sensors}


def _spike_counts(records):
    by_tag = {}
    for record in records:
        by_tag[record["tag"]] = by_tag.get(record["tag"], 0) + 1
    return by_tag


def _names_text(names):
    return "[" + ", ".join(repr(name) for name in names[:5]) + "]"


@checked(series=dict, quality=dict, artifact=dict, from_ms=(int, None))
def analyze(series, quality, artifact, from_ms=None):
    """(analysis result, quarantine spans) of the report window of `series`
    scored with the artifact's model; the model's recovery states are updated."""
    model = artifact["model"]
    known = set(model.names)
    start_ms = max(scoring_start(artifact, from_ms), bounds(series)[0])
    unknown = sorted(name for name in series if name not in known)
    missing = sorted(name for name in model.names if name not in series or len(series[name]) == 0)
    status = "partial_schema" if unknown or missing else "ok"
    base = _base(artifact, model, quality, start_ms, missing, unknown)

    scoped = {}
    for name, s in series.items():
        keep = s.t_ms >= start_ms
        scoped[name] = TagSeries(name, s.t_ms[keep], s.v[keep])
    n_records = sum(len(s) for s in scoped.values())
    usable = {name: s for name, s in series.items() if name in known and len(s)}
    in_window = max((window_coverage(model, scoped[name]) for name in usable), default=0)
    usable = budget.since(usable, budget.context_start(start_ms, bounds(series)[1], model.step, len(model.names)))
    floor = model.params.min_train_samples
    if n_records == 0 or in_window < floor:
        return _short_form(*_too_little(n_records, in_window, floor), n_records, scoped, base), _no_spans()

    window_scores = score_window(model, usable, start_ms, severity_moments=artifact.get("severityMoments"),
                                 report_tags=True, initial_reference=artifact["reference"]["state"] == reference.INITIAL)
    scored = window_scores.scored
    tag_col = {name: j for j, name in enumerate(scored.names)}
    flagged, anomalies = {}, []
    for name, s in usable.items():
        flagged[name], candidates = _tag_hits(model, scored, window_scores.in_event, s, tag_col[name], start_ms)
        anomalies.extend(candidates)
    top = _top_anomalies(anomalies)
    events = [_event_record(model, window_scores, k, a, b, artifact["baselineTrust"])
              for k, (a, b) in enumerate(window_scores.events)]
    alarm_spans = [(scored.t0 + a * scored.step, scored.t0 + (b + 1) * scored.step) for a, b in window_scores.events]
    every_spike = collect_spikes(scored.names, scored.t0, scored.step, window_scores.spikes, scoped,
                                 lambda tag: normal_band(artifact, tag), alarm_spans, utc_iso)

    result = {
        "method": METHOD,
        "analysisStatus": status,
        "sampleCount": n_records,
        "spikeCount": len(every_spike),
        "notableSpikeCount": sum(1 for record in every_spike if record["notable"]),
        "spikesByTag": _spike_counts(every_spike),
        "spikes": every_spike[:TOP_SPIKES],
        "reference": artifact.get("reference", {}),
        "provisional": model.tier == PROVISIONAL,
        "baselineTier": model.tier,
        "baseWindow": model.base_window,
        "anomalyCount": sum(flagged.values()),
        "anomaliesByTag": {name: count for name, count in flagged.items() if count},
        "topAnomalies": top,
        "events": events,
        "threshold": model.threshold,
        "calibration": artifact.get("calibration", {}),
        "perTagStats": tag_stats(scoped, flagged),
    }
    result.update(base)
    if status == "partial_schema":
        result["statusReason"] = (f"tags missing from the data: {_names_text(missing)}; "
                                  f"tags the model does not cover: {_names_text(unknown)}")
    return result, window_scores.spans
