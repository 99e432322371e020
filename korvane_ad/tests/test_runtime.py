import json
import pathlib
import subprocess
import sys
import types

import pytest

from korvane_ad import runtime

THREAD_VARS = list(runtime._THREAD_VARS)


@pytest.fixture
def no_priority_change(monkeypatch):
    monkeypatch.setattr(runtime.os, "nice", lambda increment: 0)
    for var in THREAD_VARS + ["KORVANE_AI_THREADS"]:
        monkeypatch.delenv(var, raising=False)
    return monkeypatch


@pytest.mark.parametrize(
    "setting, preset, expected",
    [
        (None, {}, dict.fromkeys(THREAD_VARS, "1")),
        ("", {}, dict.fromkeys(THREAD_VARS, "1")),
        ("   ", {}, dict.fromkeys(THREAD_VARS, "1")),
        (" 4 ", {"OMP_NUM_THREADS": "8"}, {**dict.fromkeys(THREAD_VARS, "4"), "OMP_NUM_THREADS": "8"}),
        ("2", {"MKL_NUM_THREADS": ""}, {**dict.fromkeys(THREAD_VARS, "2"), "MKL_NUM_THREADS": ""}),
    ],
)
def test_thread_variables_are_set_only_where_unset(no_priority_change, setting, preset, expected):
    if setting is not None:
        no_priority_change.setenv("KORVANE_AI_THREADS", setting)
    for var, value in preset.items():
        no_priority_change.setenv(var, value)
    assert runtime.be_a_good_neighbour() is None
    assert {var: runtime.os.environ[var] for var in THREAD_VARS} == expected


def test_each_call_adds_ten_to_the_nice_value():
    code = (
        "import os; from korvane_ad.runtime import be_a_good_neighbour as b; "
        "n = os.nice(0); b(); m = os.nice(0); b(); print(n, m, os.nice(0))"
    )
    root = pathlib.Path(__file__).resolve().parents[2]
    done = subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True, text=True, timeout=60)
    before, once, twice = map(int, done.stdout.split())
    assert (once, twice) == (min(before + 10, 19), min(before + 20, 19))


@pytest.mark.parametrize("error", [OSError(1, "not permitted"), AttributeError("no nice")])
def test_a_priority_that_cannot_be_lowered_is_ignored(no_priority_change, error):
    def refuse(increment):
        raise error

    no_priority_change.setattr(runtime.os, "nice", refuse)
    assert runtime.be_a_good_neighbour() is None
    assert runtime.os.environ["OMP_NUM_THREADS"] == "1"


def test_windows_priority_path_without_kernel32_is_ignored(no_priority_change):
    no_priority_change.setattr(runtime.sys, "platform", "win32")
    assert runtime.be_a_good_neighbour() is None


def test_other_priority_errors_reach_the_caller(no_priority_change):
    def broken(increment):
        raise RuntimeError("broken")

    no_priority_change.setattr(runtime.os, "nice", broken)
    with pytest.raises(RuntimeError):
        runtime.be_a_good_neighbour()


class _StandIn:
    """orjson stand-in: parses through json and records what it was given."""

    def __init__(self, refuse=False):
        self.refuse = refuse
        self.given = []

    def module(self):
        return types.SimpleNamespace(loads=self.loads)

    def loads(self, data):
        self.given.append(type(data).__name__)
        if self.refuse:
            raise json.JSONDecodeError("refused", "", 0)
        return json.loads(bytes(data))


@pytest.fixture(params=["standard", "fast", "fast refusing"])
def parser(request, monkeypatch):
    if request.param == "standard":
        monkeypatch.setitem(sys.modules, "orjson", None)
        return None
    stand_in = _StandIn(refuse=request.param == "fast refusing")
    monkeypatch.setitem(sys.modules, "orjson", stand_in.module())
    return stand_in


def test_read_json(tmp_path, parser):
    path = tmp_path / "doc.json"
    path.write_text('{"a": 1, "b": ["é"]}', encoding="utf-8")
    document = runtime.read_json(str(path))
    assert document == {"a": 1, "b": ["é"]} and type(document["a"]) is int
    if parser is not None:
        assert parser.given == ["mmap"]


def test_read_json_failures(tmp_path, parser):
    empty = tmp_path / "empty.json"
    empty.write_bytes(b"")
    with pytest.raises(json.JSONDecodeError):
        runtime.read_json(str(empty))
    with pytest.raises(FileNotFoundError):
        runtime.read_json(str(tmp_path / "missing.json"))
    garbled = tmp_path / "garbled.json"
    garbled.write_text("{nope", encoding="utf-8")
    with pytest.raises(json.JSONDecodeError):
        runtime.read_json(path=str(garbled))


class _Path(str):
    pass


@pytest.mark.parametrize("path", [pathlib.Path("x.json"), b"x.json", None, _Path("x.json")])
def test_read_json_takes_only_a_str_path(path, monkeypatch):
    opened = []
    monkeypatch.setattr("builtins.open", lambda *a, **k: opened.append(a))
    with pytest.raises(TypeError, match="path must be str"):
        runtime.read_json(path)
    assert opened == []
