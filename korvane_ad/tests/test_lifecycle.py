import collections
import io
import json
import os
import pickle
import stat
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import joblib
import numpy as np
import pytest
from joblib import numpy_pickle

from korvane_ad import ARTIFACT_FORMAT, VERSION, lifecycle
from korvane_ad.events import EventParams
from korvane_ad.lifecycle import (REQUIRED_KEYS, _atomic_write, artifact_problem, inside, load_artifact,
                                  merge_spans, quarantine_path, read_quarantine, save_artifact, schema_problem,
                                  write_quarantine)
from korvane_ad.local import LocalModel

ROOT = Path(__file__).resolve().parents[2]
UNREADABLE = "quarantine file unreadable, ignored"


def leftovers(directory):
    return [p.name for p in Path(directory).iterdir() if p.name.startswith(".tmp_")]


# --- quarantine file ---------------------------------------------------------

@pytest.mark.parametrize("spans, merged", [
    ([[0, 10], [10, 20]], [[0, 20]]),
    ([[0, 10], [11, 20]], [[0, 10], [11, 20]]),
    ([[5, 5], [9, 3]], np.empty((0, 2))),
    ([[10, 20], [0, 50]], [[0, 50]]),
    ([[0, 50], [10, 20]], [[0, 50]]),
    ([1, 2, 3, 4], [[1, 2], [3, 4]]),
    ([], np.empty((0, 2))),
    ([[30, 40], [0, 35], [40, 41], [100, 90]], [[0, 41]]),
])
def test_merge_spans(spans, merged):
    got = merge_spans(spans)
    assert got.dtype == np.int64 and got.shape == np.shape(merged)
    np.testing.assert_array_equal(got, merged)


def test_merge_spans_refuses_an_odd_count():
    with pytest.raises(ValueError):
        merge_spans([1, 2, 3])


@pytest.mark.parametrize("t, spans, expected", [
    ([9, 10, 19, 20, 25], [[10, 20]], [0, 1, 1, 0, 0]),
    ([35, 5, 50, 29, 30], [[0, 10], [30, 40]], [1, 1, 0, 0, 1]),
    ([1, 2], np.empty((0, 2)), [0, 0]),
    ([], [[0, 10]], []),
])
def test_inside(t, spans, expected):
    got = inside(np.array(t, dtype=np.int64), np.array(spans, dtype=np.int64))
    assert got.dtype == bool
    np.testing.assert_array_equal(got, np.array(expected, dtype=bool))


def test_quarantine_round_trip(tmp_path):
    model = str(tmp_path / "sub" / "isolation_forest_model.joblib")
    assert quarantine_path(model) == model + ".quarantine.json"
    spans, note = read_quarantine(model)
    assert spans.shape == (0, 2) and spans.dtype == np.int64 and note == ""

    assert write_quarantine(model, [[10, 20], [0, 10]], 5) is True
    assert Path(quarantine_path(model)).read_bytes() == b'{"version": 1, "intervals": [[0, 20]]}'
    assert stat.S_IMODE(os.stat(quarantine_path(model)).st_mode) == 0o600
    spans, note = read_quarantine(model)
    assert spans.tolist() == [[0, 20]] and note == ""

    assert write_quarantine(model, [[50, 100], [150, 160], [110, 120]], keep_after_ms=100.7) is True
    assert json.loads(Path(quarantine_path(model)).read_text())["intervals"] == [[110, 120], [150, 160]]
    assert write_quarantine(model, [[50, 101]], 100)
    assert read_quarantine(model)[0].tolist() == [[50, 101]]
    assert write_quarantine(model, [[0, 5]], 100)
    assert Path(quarantine_path(model)).read_bytes() == b'{"version": 1, "intervals": []}'
    assert leftovers(tmp_path / "sub") == []


@pytest.mark.parametrize("content, spans, note", [
    ('{"version": 1, "intervals": [[30, 40], [0, 35]]}', [[0, 40]], ""),
    ('{"intervals": [], "other": 5}', [], ""),
    ('{"version": 1, "intervals": [[0, 10]', [], UNREADABLE),   # truncated
    ("", [], UNREADABLE),
    ("[[0, 10]]", [], UNREADABLE),
    ('{"version": 1}', [], UNREADABLE),
    ('{"intervals": null}', [], UNREADABLE),
    ('{"intervals": [1, 2, 3]}', [], UNREADABLE),
    ('{"intervals": [[1, 2], [3]]}', [], UNREADABLE),
    ('{"intervals": [["a", 2]]}', [], UNREADABLE),
    ('{"intervals": [[0, 100000000000000000000000]]}', [], UNREADABLE),
    ("[" * 100_000, [], UNREADABLE),
    (b"\xff\xfe{}", [], UNREADABLE),
])
def test_read_quarantine_files(tmp_path, content, spans, note):
    model = str(tmp_path / "m.joblib")
    path = Path(quarantine_path(model))
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    got, got_note = read_quarantine(model)
    assert got.shape == (len(spans), 2) and got.tolist() == spans and got_note == note
    assert path.read_bytes() == (content if isinstance(content, bytes) else content.encode())


def test_read_quarantine_of_a_directory(tmp_path):
    model = str(tmp_path / "m.joblib")
    os.mkdir(quarantine_path(model))
    spans, note = read_quarantine(model)
    assert spans.shape == (0, 2) and note == UNREADABLE


# --- atomic write and refused writes -----------------------------------------

def test_atomic_write(tmp_path):
    target = tmp_path / "a" / "b" / "file.bin"
    _atomic_write(str(target), b"first")
    _atomic_write(str(target), b"second")
    assert target.read_bytes() == b"second" and stat.S_IMODE(target.stat().st_mode) == 0o600
    assert leftovers(target.parent) == []
    for path, data in ((str(target), "text"), (target, b"x"), (str(target), bytearray(b"x"))):
        with pytest.raises(TypeError):
            _atomic_write(path, data)


def test_atomic_write_reaches_the_disk_before_and_after_the_rename(tmp_path, monkeypatch):
    synced = []
    real = os.fsync

    def fsync(fd):
        synced.append((os.readlink(f"/proc/self/fd/{fd}"), (tmp_path / "m.joblib").exists()))
        real(fd)

    monkeypatch.setattr(lifecycle.os, "fsync", fsync)
    _atomic_write(str(tmp_path / "m.joblib"), b"data")
    assert [(Path(p).name.startswith(".tmp_"), there) for p, there in synced[:1]] == [(True, False)]
    assert synced[1:] == [(str(tmp_path), True)]


def test_atomic_write_relative_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    _atomic_write("rel.bin", b"x")
    assert (tmp_path / "rel.bin").read_bytes() == b"x"


def test_directory_that_cannot_be_created(tmp_path):
    (tmp_path / "plain").write_text("a file, not a directory")
    with pytest.raises(OSError):
        _atomic_write(str(tmp_path / "plain" / "m.joblib"), b"x")
    assert write_quarantine(str(tmp_path / "plain" / "m.joblib"), [[0, 10]], 0) is False


def test_interrupted_write_removes_the_temporary_file(tmp_path, monkeypatch):
    target = tmp_path / "m.joblib"
    target.write_bytes(b"old")

    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(lifecycle.os, "replace", interrupted)
    with pytest.raises(KeyboardInterrupt):
        _atomic_write(str(target), b"new")
    assert target.read_bytes() == b"old" and leftovers(tmp_path) == []


def test_write_beyond_the_file_size_limit_keeps_the_old_files(tmp_path):
    """A write the file system refuses half-way (here the size limit, since
    permissions refuse nothing to root) keeps every previous file whole."""
    model = tmp_path / "m.joblib"
    save_artifact({"old": 1}, str(model))
    write_quarantine(str(model), [[0, 10]], 0)
    before = model.read_bytes(), Path(quarantine_path(str(model))).read_bytes()
    script = textwrap.dedent(f"""
        import resource, signal, sys
        import numpy as np
        from korvane_ad import lifecycle
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            lifecycle.save_artifact({{"big": np.zeros(10000)}}, {str(model)!r})
        except OSError as error:
            print("refused", type(error).__name__)
        print(lifecycle.write_quarantine({str(model)!r}, [[0, 10 ** 15]] * 1 + [[2 * 10 ** 15, 3 * 10 ** 15]], 0))
    """)
    out = subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert out.stdout.split() == ["refused", "OSError", "False"], out.stderr
    assert (model.read_bytes(), Path(quarantine_path(str(model))).read_bytes()) == before
    assert leftovers(tmp_path) == []


# --- artifact storage and restricted loading ---------------------------------

def local_model():
    x = np.sin(np.arange(500) / 20.0) + np.random.default_rng(0).normal(scale=0.1, size=500)
    model = LocalModel.fit(x, 30, 10, extra_windows=(60,))
    model.calibrate(x, slice(30, None), 0.99)
    return model


def test_artifact_round_trip(tmp_path):
    artifact = {
        "format": 1, "tags": ["a", "b"], "local": local_model(), "event": EventParams(open_k=3),
        "arrays": {"f": np.arange(12.0).reshape(3, 4), "i": np.arange(5, dtype=np.int32),
                   "b": np.array([True, False]), "fortran": np.asfortranarray(np.ones((3, 2))),
                   "record": np.zeros(2, dtype=[("t", "<i8"), ("v", "<f8")])},
        "scalars": [np.float64(1.5), np.int64(-3), np.bool_(True), None, float("nan"), 2 ** 70],
        "others": (collections.OrderedDict(a=1), {1, 2}, frozenset({3}), 1 + 2j, slice(1, 5, 2), range(3),
                   bytearray(b"xy"), b"raw", np.dtype("float32")),
    }
    path = str(tmp_path / "deep" / "m.joblib")
    save_artifact(artifact, path)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    loaded, reason = load_artifact(path)
    assert reason == "" and list(loaded) == list(artifact)
    assert pickle.dumps(loaded["local"]) == pickle.dumps(artifact["local"])
    assert loaded["event"] == artifact["event"] and loaded["tags"] == artifact["tags"]
    for name, array in artifact["arrays"].items():
        assert loaded["arrays"][name].dtype == array.dtype
        np.testing.assert_array_equal(loaded["arrays"][name], array)
    assert repr(loaded["scalars"]) == repr(artifact["scalars"]) and loaded["others"] == artifact["others"]


def test_unserialisable_artifact_leaves_the_old_file(tmp_path):
    path = tmp_path / "m.joblib"
    save_artifact({"a": 1}, str(path))
    before = path.read_bytes()
    with pytest.raises(Exception):
        save_artifact({"f": lambda: 0}, str(path))
    assert path.read_bytes() == before and leftovers(tmp_path) == []
    for args in (([("a", 1)], str(path)), (collections.OrderedDict(), str(path)), ({}, path)):
        with pytest.raises(TypeError):
            save_artifact(*args)


def foreign(module, name):
    return "legacy or foreign model artifact (it refers to %s.%s), retraining with the current method" % (module, name)


def test_a_foreign_global_never_runs(tmp_path):
    marker = tmp_path / "marker"
    path = tmp_path / "m.joblib"
    path.write_bytes(b"cposix\nsystem\n(S'touch " + str(marker).encode() + b"'\ntR.")
    assert load_artifact(str(path)) == (None, foreign("posix", "system"))
    assert not marker.exists()


class Unlisted:
    pass


def stream(obj):
    buffer = io.BytesIO()
    joblib.dump(obj, buffer)
    return buffer.getvalue()


def global_stream(module, name):
    return b"\x80\x04c" + module.encode() + b"\n" + name.encode() + b"\n."


@pytest.mark.parametrize("data, reason", [
    (stream({"f": print}), foreign("builtins", "print")),
    (stream({"x": Unlisted()}), foreign(__name__, "Unlisted")),
    (stream({"o": np.array([1, "x"], dtype=object)}),
     "legacy or foreign model artifact (an object array), retraining with the current method"),
    (stream({"s": np.zeros(2, dtype=[("a", "O"), ("b", "f8")])}),
     "legacy or foreign model artifact (an object array), retraining with the current method"),
    (stream(np.matrix([[1.0]])), foreign("numpy", "matrix")),
    (global_stream("joblib.numpy_pickle", "NDArrayWrapper"), foreign("joblib.numpy_pickle", "NDArrayWrapper")),
    # a package class named under a module that only imports it
    (global_stream("korvane_ad.relational", "cKDTree"), foreign("korvane_ad.relational", "cKDTree")),
    (global_stream("korvane_ad.local", "ffill"), foreign("korvane_ad.local", "ffill")),
    # package modules that hold no artifact class are refused before they are imported
    (global_stream("korvane_ad.__main__", "x"), foreign("korvane_ad.__main__", "x")),
    (global_stream("korvane_ad.tests.test_lifecycle", "Unlisted"),
     foreign("korvane_ad.tests.test_lifecycle", "Unlisted")),
    (global_stream("korvane_ad.nothing_here", "X"), foreign("korvane_ad.nothing_here", "X")),
])
def test_refused_content(tmp_path, data, reason):
    path = tmp_path / "m.joblib"
    path.write_bytes(data)
    assert load_artifact(str(path)) == (None, reason)


def test_refused_modules_are_not_imported(tmp_path):
    path = tmp_path / "m.joblib"
    path.write_bytes(global_stream("korvane_ad.cli", "main"))
    script = f"""
import sys
from korvane_ad import lifecycle
print(lifecycle.load_artifact({str(path)!r})[1])
print([m for m in sys.modules if m in ("korvane_ad.cli", "korvane_ad.__main__")])
"""
    out = subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert out.stdout.splitlines() == [foreign("korvane_ad.cli", "main"), "[]"], out.stderr


@pytest.mark.parametrize("data, start", [
    (b"", "model artifact could not be read (EOFError: "),
    (b"just some text\n", "model artifact could not be read (UnpicklingError: "),
    (global_stream("korvane_ad.local", "NoSuchClass"), "model artifact could not be read (AttributeError: "),
])
def test_unreadable_files(tmp_path, data, start):
    path = tmp_path / "m.joblib"
    path.write_bytes(data)
    artifact, reason = load_artifact(str(path))
    assert artifact is None and reason.startswith(start) and reason.endswith(")")


def test_compressed_missing_and_directory(tmp_path):
    compressed = tmp_path / "c.joblib"
    joblib.dump({"a": np.arange(10)}, compressed, compress=3)
    assert load_artifact(str(compressed))[1].startswith("model artifact could not be read (")
    assert load_artifact(str(tmp_path / "none")) == (None, "no model artifact exists yet")
    assert load_artifact(str(tmp_path))[1].startswith("model artifact could not be read (IsADirectoryError: ")
    with pytest.raises(TypeError):
        load_artifact(tmp_path)


def test_long_error_texts_are_cut(tmp_path, monkeypatch):
    def failing(path):
        raise ValueError("x" * 500)

    monkeypatch.setattr(lifecycle, "_load_restricted", failing)
    (tmp_path / "m").write_bytes(b"")
    assert load_artifact(str(tmp_path / "m"))[1] == "model artifact could not be read (ValueError: " + "x" * 120 + ")"

    def interrupted(path):
        raise KeyboardInterrupt

    monkeypatch.setattr(lifecycle, "_load_restricted", interrupted)
    with pytest.raises(KeyboardInterrupt):
        load_artifact(str(tmp_path / "m"))


def test_newer_joblib_is_asked_for_native_byte_order(tmp_path, monkeypatch):
    seen = []

    class Newer(numpy_pickle.NumpyUnpickler):
        def __init__(self, filename, file_handle, ensure_native_byte_order, mmap_mode=None):
            seen.append(ensure_native_byte_order)
            super().__init__(filename, file_handle, mmap_mode)

    monkeypatch.setattr(numpy_pickle, "NumpyUnpickler", Newer)
    path = str(tmp_path / "m.joblib")
    save_artifact({"a": np.arange(3)}, path)
    artifact, reason = load_artifact(path)
    assert reason == "" and artifact["a"].tolist() == [0, 1, 2] and seen == [True]


# --- vetting -----------------------------------------------------------------

class AssetModel:
    pass


class DerivedModel(AssetModel):
    pass


@pytest.fixture
def model_module(monkeypatch):
    module = types.ModuleType("korvane_ad.model")
    module.AssetModel = AssetModel
    monkeypatch.setitem(sys.modules, "korvane_ad.model", module)


def complete(**changes):
    artifact = {"format": ARTIFACT_FORMAT, "model": AssetModel(), "tags": ["a"], "window": {},
                "baselineTrust": "high", "modelVersion": VERSION, "maturity": "mature", "reference": {}}
    artifact.update(changes)
    return artifact


@pytest.mark.parametrize("artifact, reason", [
    (AssetModel(), "legacy model artifact (a bare model object), retraining with the current method"),
    ([1, 2], "legacy model artifact (a bare model object), retraining with the current method"),
    ({k: v for k, v in complete().items() if k != "format"},
     "legacy model artifact written by an older release, retraining with the current method"),
    (complete(format="1"), "model artifact format '1' is not the current format 1, retraining"),
    (complete(format=2), "model artifact format 2 is not the current format 1, retraining"),
    ({"format": ARTIFACT_FORMAT}, "model artifact is incomplete (missing model, tags, window, baselineTrust, "
                                  "modelVersion, maturity, reference), retraining"),
    (complete(model="x", modelVersion="0.0.1"), "model artifact does not hold a usable model, retraining"),
    (complete(modelVersion="0.0.1"), f"model was trained by korvane_ad 0.0.1, current is {VERSION}, retraining"),
    (complete(), ""),
    (complete(model=DerivedModel()), ""),
    (collections.OrderedDict(complete()), ""),
])
def test_artifact_problem(model_module, artifact, reason):
    assert artifact_problem(artifact) == reason


@pytest.mark.parametrize("trained, dataset, reason", [
    (["a"], list("gfedcba"), "the dataset has tags the model was not trained on (b, c, d, e, f), retraining"),
    (["a", "b"], ["b"], ""),
    (["a"], [], ""),
    (None, ["x"], "the dataset has tags the model was not trained on (x), retraining"),
])
def test_schema_problem(trained, dataset, reason):
    artifact = {} if trained is None else {"tags": trained}
    assert schema_problem(artifact, dataset) == reason


@pytest.mark.parametrize("args", [
    ([], ["a"]), ({"tags": []}, ("a",)), ({"tags": []}, [1]), (collections.OrderedDict(), ["a"]),
])
def test_schema_problem_types(args):
    with pytest.raises(TypeError):
        schema_problem(*args)


def test_required_keys():
    assert REQUIRED_KEYS == ("format", "model", "tags", "window", "baselineTrust", "modelVersion", "maturity",
                             "reference")
