"""Files that outlive one analysis: the model artifact, stored atomically and
loaded back through an allow-list, the checks that decide whether it can be
used, and the quarantine file of spans flagged by earlier reports.
"""

import inspect
import io
import json
import os
import tempfile

import numpy as np

from . import ARTIFACT_FORMAT, VERSION
from ._args import checked, exact

QUARANTINE_SUFFIX = ".quarantine.json"
UNREADABLE_QUARANTINE = "quarantine file unreadable, ignored"

REQUIRED_KEYS = ("format", "model", "tags", "window", "baselineTrust", "modelVersion", "maturity", "reference")

_PLAIN_GLOBALS = {
    ("numpy", "dtype"),
    ("numpy", "ndarray"),
    ("numpy.core.multiarray", "scalar"),
    ("numpy._core.multiarray", "scalar"),
    ("collections", "OrderedDict"),
} | {("builtins", name) for name in ("set", "frozenset", "complex", "slice", "range", "bytearray")}

# The package modules whose classes artifacts hold. No other module is
# imported on a file's say-so: importing runs a module's top-level code.
_ARTIFACT_MODULES = ("korvane_ad.events", "korvane_ad.local", "korvane_ad.model", "korvane_ad.recovery",
                     "korvane_ad.relational",
                     "korvane_ad.severity")


# --- quarantine file ---------------------------------------------------------

@checked(model_path=str)
def quarantine_path(model_path):
    return model_path + QUARANTINE_SUFFIX


def _span_array(spans):
    return np.asarray(spans, dtype=np.int64).reshape(-1, 2)


def merge_spans(spans):
    """Normal form of a list of [start, end) spans: non-empty, ordered by
    start, overlapping or touching spans joined."""
    spans = _span_array(spans)
    spans = spans[spans[:, 1] > spans[:, 0]]
    if len(spans) == 0:
        return spans
    spans = spans[np.argsort(spans[:, 0], kind="stable")]
    merged = [spans[0].tolist()]
    for a, b in spans[1:].tolist():
        if a <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], b)
        else:
            merged.append([a, b])
    return np.array(merged, dtype=np.int64)


@checked(model_path=str)
def read_quarantine(model_path):
    """(spans in normal form, note); an unusable file is ignored with a note.

    Overflowing numbers and nesting too deep for the parser are a damaged
    file too, not a reason to stop the analysis.
    """
    path = quarantine_path(model_path)
    if not os.path.lexists(path):
        return np.empty((0, 2), dtype=np.int64), ""
    try:
        with open(path, "r", encoding="utf-8") as f:
            spans = _span_array(json.load(f)["intervals"])
    except (OSError, ValueError, KeyError, TypeError, OverflowError, RecursionError):
        return np.empty((0, 2), dtype=np.int64), UNREADABLE_QUARANTINE
    return merge_spans(spans), ""


@checked(model_path=str, keep_after_ms=int)
def write_quarantine(model_path, spans, keep_after_ms):
    """Store the spans that end after `keep_after_ms`; false when the file
    system refuses the write."""
    spans = merge_spans(spans)
    spans = spans[spans[:, 1] > keep_after_ms]
    data = json.dumps({"version": 1, "intervals": spans.tolist()}).encode("utf-8")
    try:
        _atomic_write(quarantine_path(model_path), data)
    except OSError:
        return False
    return True


def inside(t_ms, spans):
    """True where a time lies inside one of the spans (normal form)."""
    t_ms = np.asarray(t_ms, dtype=np.int64)
    spans = np.asarray(spans, dtype=np.int64)
    if len(spans) == 0 or len(t_ms) == 0:
        return np.zeros(len(t_ms), dtype=bool)
    i = np.searchsorted(spans[:, 0], t_ms, side="right") - 1
    return (i >= 0) & (t_ms < spans[np.maximum(i, 0), 1])


# --- atomic write and storage ------------------------------------------------

def _sync_directory(directory):
    fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


@checked(path=str, data=bytes)
def _atomic_write(path, data):
    """Replace the file at `path` with `data`, owner-only: a reader (or a
    restart after a power cut) finds the old or the new complete file."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".tmp_", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
    _sync_directory(directory)


@checked(artifact=dict, path=str)
def save_artifact(artifact, path):
    """Serialise the artifact with joblib in memory, then store it atomically."""
    import joblib

    buffer = io.BytesIO()
    joblib.dump(artifact, buffer)
    _atomic_write(path, buffer.getvalue())


# --- restricted loading ------------------------------------------------------

class _Refused(Exception):
    pass


def _load_restricted(path):
    from joblib import numpy_pickle

    class Wrapper(numpy_pickle.NumpyArrayWrapper):
        def read(self, unpickler, *args):
            if self.dtype.hasobject:
                raise _Refused("an object array")
            return super().read(unpickler, *args)

    class Unpickler(numpy_pickle.NumpyUnpickler):
        def find_class(self, module, name):
            if (module, name) == ("joblib.numpy_pickle", "NumpyArrayWrapper"):
                return Wrapper
            if (module, name) in _PLAIN_GLOBALS:
                return super().find_class(module, name)
            if module in _ARTIFACT_MODULES:
                found = super().find_class(module, name)
                if inspect.isclass(found) and found.__module__ == module:
                    return found
            raise _Refused(f"it refers to {module}.{name}")

    extra = {}
    if "ensure_native_byte_order" in inspect.signature(numpy_pickle.NumpyUnpickler.__init__).parameters:
        extra["ensure_native_byte_order"] = True
    with open(path, "rb") as f:
        return Unpickler(path, f, **extra).load()


@checked(path=str)
def load_artifact(path):
    """(artifact, "") or (None, the reason to retrain); never raises for a bad file."""
    if not os.path.lexists(path):
        return None, "no model artifact exists yet"
    try:
        return _load_restricted(path), ""
    except _Refused as refusal:
        return None, f"legacy or foreign model artifact ({refusal}), retraining with the current method"
    except Exception as error:
        return None, f"model artifact could not be read ({type(error).__name__}: {str(error)[:120]})"


# --- vetting -----------------------------------------------------------------

def artifact_problem(artifact):
    """Why a loaded artifact cannot be used as it is; "" when it can."""
    if not isinstance(artifact, dict):
        return "legacy model artifact (a bare model object), retraining with the current method"
    if "format" not in artifact:
        return "legacy model artifact written by an older release, retraining with the current method"
    if artifact["format"] != ARTIFACT_FORMAT:
        return f"model artifact format {artifact['format']!r} is not the current format {ARTIFACT_FORMAT}, retraining"
    missing = [key for key in REQUIRED_KEYS if key not in artifact]
    if missing:
        return f"model artifact is incomplete (missing {', '.join(missing)}), retraining"
    from .model import AssetModel

    if not isinstance(artifact["model"], AssetModel):
        return "model artifact does not hold a usable model, retraining"
    if artifact["modelVersion"] != VERSION:
        return f"model was trained by korvane_ad {artifact['modelVersion']}, current is {VERSION}, retraining"
    return ""


@checked(artifact=dict, dataset_tags=list)
def schema_problem(artifact, dataset_tags):
    """Why the model cannot score these tags (tags it never saw); "" when it can."""
    for tag in dataset_tags:
        exact("dataset_tags item", tag, str)
    trained = set(artifact.get("tags", ()))
    new = sorted(tag for tag in dataset_tags if tag not in trained)
    if not new:
        return ""
    return f"the dataset has tags the model was not trained on ({', '.join(new[:5])}), retraining"
