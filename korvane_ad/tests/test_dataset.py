import json
import math
import struct

import numpy as np
import pytest
from dataset_files import write_binary

from korvane_ad import budget
from korvane_ad.budget import Extent, Plan
from korvane_ad.dataset import Dataset
from korvane_ad.series import clean_tag, from_payload


@pytest.fixture
def big(tmp_path):
    """Two tags crossing chunk boundaries (50,000 and 120,001 samples), an
    empty tag and unusable samples, written with exponent-form numbers."""
    rng = np.random.default_rng(0)
    a_t = np.arange(50_000, dtype=np.int64) * 1000
    b_t = 5_000 + np.arange(120_001, dtype=np.int64) * 250
    a_v, b_v = rng.normal(size=len(a_t)), rng.normal(size=len(b_t))
    b_v[[3, 70_000]] = [np.nan, np.inf]
    b_t[[10, 11]] = [-1, b_t[12]]          # a bad time and a duplicate of the next
    path = tmp_path / "dataset_latest.bin"
    write_binary(path, [("a", a_t, a_v), ("b", b_t, b_v), ("empty", [], [])], discarded=120_000, exponent=True)
    return path, {"a": (a_t, a_v), "b": (b_t, b_v)}


def test_binary_file_reads_back_exactly(big):
    path, raw = big
    assert b"e0" in path.read_bytes()[-3000:]
    series, quality = Dataset(str(path)).series(Plan(), 0)
    assert list(series) == ["a", "b", "empty"]
    for name, (t, v) in raw.items():
        expected, expected_quality = clean_tag(name, t, v)
        np.testing.assert_array_equal(series[name].t_ms, expected.t_ms)
        np.testing.assert_array_equal(series[name].v, expected.v)
        assert quality[name] == expected_quality
    assert quality["b"].as_dict() == {"rows_in": 120_001, "non_numeric": 0, "non_finite": 2, "bad_timestamp": 1,
                                      "duplicate_timestamp": 1, "older_than_needed": 0, "merged_into_cells": 0,
                                      "rows_out": 119_997}
    assert len(series["empty"]) == 0 and quality["empty"].rows_in == 0


def test_extent(big):
    path, raw = big
    extent = Dataset(str(path)).extent(50)
    assert extent == Extent(0, int(raw["a"][0][-1]), 625, 2, 50_000 + 119_998)
    assert Dataset(str(path)).extent(0).step == 250 and Dataset(str(path)).extent(100.0).step == 1000


def test_start_and_grid(big):
    path, raw = big
    dataset = Dataset(str(path))
    start = 20_000_000
    series, quality = dataset.series(Plan(step=60_000, since_ms=start - 5_000_000, recorded=1000), start)
    for name, (t, v) in raw.items():
        cleaned, _ = clean_tag(name, t, v)
        expected = budget.one_per_cell(budget.since({name: cleaned}, start)[name], 60_000, 0)
        np.testing.assert_array_equal(series[name].t_ms, expected.t_ms)
        np.testing.assert_array_equal(series[name].v, expected.v)
        q = quality[name].as_dict()
        assert q["rows_out"] == len(expected)
        assert q["rows_in"] == sum(value for key, value in q.items() if key != "rows_in")
    assert quality["a"].older_than_needed == 20_000 and quality["a"].merged_into_cells == 30_000 - 501
    # the plan's start wins when it is the later one
    later = dataset.series(Plan(since_ms=start), 0)[0]
    assert later["a"].t_ms[0] == start and len(later["a"]) == 30_000


def test_out_of_order_samples_are_sorted_and_thinned(tmp_path):
    t = np.array([50, 10, 20, 70, 15, 61], dtype=np.int64)
    path = tmp_path / "d.bin"
    write_binary(path, [("x", t, t.astype(float))])
    series, quality = Dataset(str(path)).series(Plan(step=30), 0)
    assert series["x"].t_ms.tolist() == [20, 50, 70] and quality["x"].merged_into_cells == 3


def test_json_dataset_gives_what_the_payload_reader_gives(tmp_path):
    payload = {"frequency": "daily", "sampleCount": 4, "tags": [
        {"rows": [{"timestampUtc": "2024-05-01T10:00:00.000Z", "value": 1.5},
                  {"timestampUtc": "2024-05-01T10:00:30.000Z", "value": None},
                  {"timestampUtc": "2024-05-01T10:01:00.000Z", "value": 2.5}], "table": "t", "tag": "a"},
        {"rows": [{"timestampUtc": "not a time", "value": 1.0}], "table": "u", "tag": "b"}]}
    path = tmp_path / "dataset_latest.json"
    path.write_text(json.dumps(payload, indent=4))
    dataset = Dataset(str(path))
    series, quality = dataset.series(Plan(), 0)
    expected, expected_quality = from_payload(payload)
    assert list(series) == list(expected) and quality == expected_quality
    for name in expected:
        np.testing.assert_array_equal(series[name].t_ms, expected[name].t_ms)
        np.testing.assert_array_equal(series[name].v, expected[name].v)
    t0 = int(expected["a"].t_ms[0])
    assert dataset.extent(50) == Extent(t0, t0 + 60_000, 60_000, 1, 2)
    cut, cut_quality = dataset.series(Plan(step=120_000), t0 + 1)
    assert cut["a"].v.tolist() == [2.5] and cut_quality["a"].older_than_needed == 1
    assert expected_quality["a"].older_than_needed == 0   # the stored records are not changed


def test_a_repeated_tag_replaces_the_earlier_one(tmp_path):
    path = tmp_path / "d.bin"
    write_binary(path, [("x", [1, 2], [1.0, 2.0]), ("y", [5], [5.0]), ("x", [3], [3.0])])
    series, quality = Dataset(str(path)).series(Plan(), 0)
    assert list(series) == ["x", "y"] and series["x"].v.tolist() == [3.0] and quality["x"].rows_in == 1


def test_nothing_usable(tmp_path):
    path = tmp_path / "d.bin"
    write_binary(path, [("x", [1, 2], [math.nan, math.nan]), ("y", [], [])])
    assert Dataset(str(path)).extent(50) is None
    write_binary(path, [("x", [7], [1.0])])
    assert Dataset(str(path)).extent(50) == Extent(7, 7, 1, 1, 1)


def damaged(tmp_path, edit):
    """A valid small file, then `edit` applied to its footer dict or bytes."""
    path = tmp_path / "d.bin"
    write_binary(path, [("x", np.arange(10), np.ones(10))])
    data = path.read_bytes()
    length = struct.unpack("<q", data[-16:-8])[0]
    footer = json.loads(data[-16 - length:-16])
    result = edit(footer)
    if isinstance(result, bytes):
        path.write_bytes(result)
    else:
        text = json.dumps(footer).encode()
        path.write_bytes(data[:-16 - length] + text + struct.pack("<q", len(text)) + b"KVDATEND")
    return str(path)


def chunk(footer, value):
    footer["tags"][0]["chunks"][0] = value


@pytest.mark.parametrize("edit, message", [
    (lambda f: chunk(f, [8, 11]), "lies outside the chunk area"),
    (lambda f: chunk(f, [9, 10]), "lies outside the chunk area"),
    (lambda f: chunk(f, [0, 10]), "lies outside the chunk area"),
    (lambda f: chunk(f, [8, 0]), "lies outside the chunk area"),
    (lambda f: chunk(f, [8, 10 ** 15]), "lies outside the chunk area"),
    (lambda f: chunk(f, [8.5, 10]), "is not a whole number"),
    (lambda f: chunk(f, [8, "10"]), "is not a whole number"),
    (lambda f: chunk(f, [8]), "is not \\[offset, samples\\]"),
    (lambda f: chunk(f, [8, 1e300]), "is not a whole number"),
    (lambda f: f["tags"][0].update(count=11), "has count 11 but its chunks hold 10 samples"),
    (lambda f: f.update(sampleCount=3), "sampleCount 3 disagrees"),
    (lambda f: f.update(tags={}), "footer has no list of tags"),
    (lambda f: f["tags"].append([]), "has no list of chunks"),
    (lambda f: b"KVDATA01" + b"\0" * 8 + struct.pack("<q", 2 ** 62) + b"KVDATEND", "footer length"),
    (lambda f: b"KVDATA01" + b"\0" * 8 + struct.pack("<q", -1) + b"KVDATEND", "footer length"),
    (lambda f: b"KVDATA01" + b"{}" + struct.pack("<q", 3) + b"KVDATEND", "footer length"),
    (lambda f: b"KVDATA01" + b"{]" + struct.pack("<q", 2) + b"KVDATEND", "footer is not JSON"),
    (lambda f: b"KVDATA01" + b"\xff" + struct.pack("<q", 1) + b"KVDATEND", "footer is not JSON"),
    (lambda f: b"KVDATA01" + b"{}" + struct.pack("<q", 2) + b"KVDATEN!", "does not end with KVDATEND"),
    (lambda f: b"KVDATA01KVDATEND", "too short"),
])
def test_damaged_binary_files_name_the_file(tmp_path, edit, message):
    path = damaged(tmp_path, edit)
    with pytest.raises(ValueError, match=message) as error:
        Dataset(path)
    assert path in str(error.value)


def test_files_that_are_no_dataset(tmp_path):
    (tmp_path / "list.json").write_text("[1, 2]")
    with pytest.raises(ValueError, match="neither a binary nor a JSON dataset file"):
        Dataset(str(tmp_path / "list.json"))
    for name, content in (("text", "hello"), ("nested", "[" * 100_000), ("empty", "")):
        (tmp_path / name).write_text(content)
        with pytest.raises(ValueError, match=f"dataset file {tmp_path / name} is neither"):
            Dataset(str(tmp_path / name))
    with pytest.raises(OSError):
        Dataset(str(tmp_path / "missing"))
    with pytest.raises(TypeError):
        Dataset(tmp_path / "text")
