"""Entry points of the report runner's training and analysis scripts.

`train_model` trains or refreshes the model stored at a model path;
`analyze_dataset` analyses one report window against it, retraining when the
stored model does not fit, and carries the continuation state (recovery
states in the artifact, flagged spans in the quarantine file, the summary)
to the next report. Both return (code, mapping); the scripts write the
mapping as JSON.
"""

import argparse
import datetime
import json
import math
import os
import sys
import traceback

import numpy as np

from . import handover, lifecycle, pipeline
from ._args import checked
from .dataset import Dataset
from .series import parse_timestamps
from .timebase import bounds, utc_iso

ANALYSED = ("ok", "partial_schema", "model_retrained")
NOTE = "Prepared with a local calibrated multi-sensor model for private anomaly context."
_RECOVERY_STATES = ("recovery_state", "local_recovery_state", "secondary_recovery_state", "initial_recovery_state",
                    "opening_recovery_state", "pending_recovery_state")


# --- utilities -------------------------------------------------------------------

def utc_now_iso():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.isoformat(timespec="milliseconds").replace("+00:00", "Z")


@checked(text=str)
def parse_instant(text):
    """Epoch ms of an ISO 8601 UTC text; None for an empty, unreadable or
    pre-1970 text."""
    if text == "":
        return None
    ms = int(parse_timestamps([text.strip()])[0])
    return ms if ms >= 0 else None


def _entry_instant(summary, key):
    value = summary.get(key)
    return parse_instant(str(value) if value else "")


@checked(model_path=str, reported_ms=(int, None))
def previous_data_end(model_path, reported_ms):
    """Where the new report's data begins: the boundary the previous analysis
    stored for the same report, else just after its period when that ended
    earlier, else the report instant."""
    if reported_ms is None:
        return None
    summary = handover.read_summary(model_path) or {}
    boundary = _entry_instant(summary, "boundaryUtc")
    if _entry_instant(summary, "reportedUtc") == reported_ms and boundary is not None:
        return boundary
    period_to = _entry_instant(summary, "periodToUtc")
    if period_to is not None and period_to < reported_ms:
        return period_to + 1
    return reported_ms


def _carried_alpha(artifact):
    try:
        alpha = float(artifact["params"]["alpha"])
    except Exception:
        return pipeline.DEFAULT_ALPHA
    return alpha if alpha > 0 and math.isfinite(alpha) else pipeline.DEFAULT_ALPHA


@checked(alpha=(float, None))
def _params_like(artifact, alpha=None):
    return pipeline.product_params(alpha if alpha is not None else _carried_alpha(artifact))


def finite_json(value):
    """A JSON-safe copy: non-finite floats become None, tuples and arrays
    lists, numpy scalars plain numbers."""
    if isinstance(value, np.ndarray):
        value = value.tolist()
    elif isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {key: finite_json(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [finite_json(item) for item in value]
    return value


@checked(input_path=str, until_ms=(int, None), min_step=int)
def _read(input_path, params, until_ms, min_step=0):
    dataset = Dataset(input_path)
    extent = dataset.extent(params.step_percentile)
    plan = pipeline.reading_plan(extent, until_ms, min_step)
    series, quality = dataset.series(plan, extent.start_ms if extent is not None else 0)
    return series, quality, plan


@checked(model_path=str)
def _has_record(model_path):
    return os.path.lexists(lifecycle.quarantine_path(model_path))


@checked(status=str, reason=str)
def _failure(status, reason, **entries):
    result = {"ok": False, "analysisStatus": status, "statusReason": reason, "generatedAtUtc": utc_now_iso()}
    result.update(entries)
    return result


def _unreadable(error):
    sys.stderr.write(f"Could not read dataset file: {error}\n")
    return 1, _failure("dataset_unreadable", str(error))


# --- training ----------------------------------------------------------------------

def _training_result(artifact, quality, model_path, note):
    calibration = artifact["calibration"]
    result = {"ok": True, "trainedAtUtc": artifact["trainedAtUtc"],
              "sampleCount": sum(q.rows_out for q in quality.values()), "tagCount": len(artifact["tags"]),
              "modelPath": model_path, "modelVersion": artifact["modelVersion"], "tagStatus": artifact["tagStatus"],
              "calibration": calibration, "threshold": calibration.get("threshold"),
              "dependencies": artifact["dependencies"], "baselineTrust": artifact["baselineTrust"],
              "baselineTrustReason": artifact["baselineTrustReason"], "trainingWindow": artifact["window"],
              "reference": artifact["reference"], "maturity": artifact["maturity"],
              "resolution": artifact.get("resolution")}
    if note:
        result["statusReason"] = note
    return finite_json(result)


@checked(input_path=str, model_path=str, alpha=float, until=str)
def train_model(input_path, model_path, alpha=pipeline.DEFAULT_ALPHA, until=""):
    """(0, training result) once the artifact is saved at model_path, else
    (1, failure result)."""
    params = _params_like(None, alpha)
    until_ms = previous_data_end(model_path, parse_instant(until))
    try:
        series, quality, read = _read(input_path, params, until_ms)
    except Exception as error:
        return _unreadable(error)
    spans, note = lifecycle.read_quarantine(model_path)
    screened = False if note else _has_record(model_path)
    previous, _ = lifecycle.load_artifact(model_path)
    try:
        artifact = pipeline.refresh(series, quality, params, until_ms, spans, screened, previous, read)
    except pipeline.InsufficientData as error:
        sys.stderr.write(f"{error}\n")
        return 1, _failure("insufficient_data", str(error))
    try:
        lifecycle.save_artifact(artifact, model_path)
    except OSError as error:
        sys.stderr.write(f"Could not save model artifact: {error}\n")
        return 1, _failure("model_not_saved", str(error))
    return 0, _training_result(artifact, quality, model_path, note)


# --- analysis ----------------------------------------------------------------------

def _window_of(artifact, problem, from_ms):
    """(reading bound, least grid step) of the dataset read for an analysis."""
    if not problem:
        try:
            return pipeline.scoring_start(artifact, from_ms), int(artifact["model"].step)
        except Exception:
            pass
    return from_ms, 0


def _retrain(series, quality, model_path, from_ms, params, read, problem):
    """(artifact, problem, failure): the retrained artifact, saved when possible."""
    spans, _ = lifecycle.read_quarantine(model_path)
    try:
        artifact = pipeline.train(series, quality, params, from_ms, spans, _has_record(model_path), read)
    except pipeline.InsufficientData as error:
        return None, problem, _failure("insufficient_data", f"{problem}; {error}")
    try:
        lifecycle.save_artifact(artifact, model_path)
    except OSError as error:
        problem += f" (the retrained model could not be saved: {error})"
    return artifact, problem, None


def _carry_state(artifact, series, model_path, flagged):
    """Saves the recovery states and the flagged spans for the next report;
    a failure result when the model could not be saved."""
    model = artifact["model"]
    if any(getattr(model, name, None) is not None for name in _RECOVERY_STATES):
        try:
            lifecycle.save_artifact(artifact, model_path)
        except OSError as error:
            return _failure("analysis_failed", f"Analysis continuation state could not be saved: {error}")
    start = bounds(series)[0]
    old, _ = lifecycle.read_quarantine(model_path)
    merged = lifecycle.merge_spans(np.vstack([old.reshape(-1, 2), np.asarray(flagged, np.int64).reshape(-1, 2)]))
    lifecycle.write_quarantine(model_path, merged, start)
    return None


def _analyze(series, quality, model_path, from_ms, artifact, problem, params, read, reported_ms=None):
    if not problem:
        problem = lifecycle.schema_problem(artifact, list(series))
    if not problem:
        problem = pipeline.resolution_problem(artifact, series, pipeline.scoring_start(artifact, from_ms), read.step)
    retrained = bool(problem)
    if retrained:
        artifact, problem, failure = _retrain(series, quality, model_path, from_ms, params, read, problem)
        if failure is not None:
            return failure
    result, flagged = pipeline.analyze(series, quality, artifact, from_ms)
    handover.enrich(result, series, artifact)
    if retrained:
        detail = f"; {result['statusReason']}" if result.get("statusReason") else ""
        result["analysisStatus"] = "model_retrained"
        result["statusReason"] = problem + detail
    if result["analysisStatus"] in ANALYSED:
        failure = _carry_state(artifact, series, model_path, flagged)
        if failure is not None:
            return failure
    result.update({"ok": True, "generatedAtUtc": utc_now_iso(), "note": NOTE})
    if result["analysisStatus"] in ANALYSED:
        window = None
        if reported_ms is not None:
            window = {"reportedUtc": utc_iso(reported_ms), "boundaryUtc": utc_iso(from_ms)}
        handover.compare_and_store(result, model_path, window)
    return result


@checked(input_path=str, model_path=str, from_=str)
def analyze_dataset(input_path, model_path, from_=""):
    """(0, analysis result) when the analysis flow ran to its end, else
    (1, failure result)."""
    reported_ms = parse_instant(from_)
    from_ms = previous_data_end(model_path, reported_ms)
    artifact, problem = lifecycle.load_artifact(model_path)
    if not problem:
        problem = lifecycle.artifact_problem(artifact)
    params = _params_like(artifact)
    try:
        series, quality, read = _read(input_path, params, *_window_of(artifact, problem, from_ms))
    except Exception as error:
        return _unreadable(error)
    try:
        return 0, finite_json(_analyze(series, quality, model_path, from_ms, artifact, problem, params, read,
                                       reported_ms))
    except Exception as error:
        traceback.print_exc()
        return 1, _failure("analysis_failed", f"{type(error).__name__}: {str(error)[:200]}")


# --- command line --------------------------------------------------------------------

def _parser():
    parser = argparse.ArgumentParser(prog="korvane_ad.cli")
    commands = parser.add_subparsers(dest="command", required=True)
    train = commands.add_parser("train")
    analyze = commands.add_parser("analyze")
    for command in (train, analyze):
        command.add_argument("--input", required=True)
        command.add_argument("--model", required=True)
    train.add_argument("--until", default="")
    analyze.add_argument("--output", required=True)
    analyze.add_argument("--from", dest="from_", default="")
    return parser


def _document(mapping):
    return json.dumps(mapping, allow_nan=False)


def _train(arguments):
    code, result = train_model(arguments.input, arguments.model, pipeline.DEFAULT_ALPHA, arguments.until)
    print(_document(result))
    return code


def _write_result(path, text):
    """Writes the analysis result; when that fails, no earlier result may be
    left at the path for the runner to take as this report's."""
    try:
        lifecycle._atomic_write(path, text.encode("utf-8"))
        return True
    except OSError as error:
        sys.stderr.write(f"Could not write the analysis result {path}: {error}\n")
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        sys.stderr.write(f"Could not remove the earlier analysis result {path}: {error}\n")
    return False


def _analyze_command(arguments):
    try:
        code, result = analyze_dataset(arguments.input, arguments.model, arguments.from_)
    except Exception as error:
        # The runner reads the output file whatever the outcome, so even a
        # failure before the analysis proper leaves a result there.
        traceback.print_exc()
        code, result = 1, _failure("analysis_failed", f"{type(error).__name__}: {str(error)[:200]}")
    text = _document(result)
    if not _write_result(arguments.output, text):
        print(text)
        return 1
    return code


def main(argv=None):
    """`train --input D --model M [--until T]` or `analyze --input D --model M
    --output A [--from T]`; returns the exit code."""
    arguments = _parser().parse_args(argv)
    return _train(arguments) if arguments.command == "train" else _analyze_command(arguments)


if __name__ == "__main__":
    sys.exit(main())
