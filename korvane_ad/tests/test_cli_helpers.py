"""Instants, the previous report's data end, carried parameters and JSON safety."""

import math

import numpy as np
import pytest

from korvane_ad import cli, handover, pipeline

MAY_1 = 1_714_521_600_000
HOUR = 3_600_000


def test_utc_now_iso_form():
    text = cli.utc_now_iso()
    assert len(text) == 24 and text.endswith("Z") and text[19] == "." and text[10] == "T"


@pytest.mark.parametrize("text, expected", [
    ("", None), ("   ", None), ("2024-05-01T00:00:00.000Z", MAY_1), (" 2024-05-01 00:00:00 ", MAY_1),
    ("2024-05-01", MAY_1), ("2024-05", None), ("1969-12-31T23:59:59Z", None), ("not a time", None),
])
def test_parse_instant(text, expected):
    assert cli.parse_instant(text) == expected


def store(tmp_path, **entries):
    model = str(tmp_path / "m")
    (tmp_path / "m.summary.json").write_text(__import__("json").dumps({"format": 2, **entries}))
    return model


REPORTED = MAY_1 + 5 * HOUR
BOUNDARY = "2024-05-01T06:00:00.000Z"


@pytest.mark.parametrize("entries, reported, expected", [
    ({"reportedUtc": "2024-05-01T05:00:00.000Z", "boundaryUtc": BOUNDARY}, None, None),
    ({"reportedUtc": "2024-05-01T05:00:00.000Z", "boundaryUtc": BOUNDARY}, REPORTED, MAY_1 + 6 * HOUR),
    ({"reportedUtc": "2024-05-01T05:00:00.001Z", "boundaryUtc": BOUNDARY,
      "periodToUtc": "2024-05-01T04:00:00.000Z"}, REPORTED, MAY_1 + 4 * HOUR + 1),
    ({"reportedUtc": "2024-05-01T05:00:00.001Z", "boundaryUtc": BOUNDARY,
      "periodToUtc": "2024-05-01T07:00:00.000Z"}, REPORTED, REPORTED),
    ({"reportedUtc": "2024-05-01T05:00:00.001Z", "boundaryUtc": BOUNDARY}, REPORTED, REPORTED),
    ({"reportedUtc": "2024-05-01T05:00:00.000Z", "boundaryUtc": None,
      "periodToUtc": "2024-05-01T04:00:00.000Z"}, REPORTED, MAY_1 + 4 * HOUR + 1),
    ({"reportedUtc": 0, "periodToUtc": 12}, REPORTED, REPORTED),
])
def test_previous_data_end(tmp_path, entries, reported, expected):
    assert cli.previous_data_end(store(tmp_path, **entries), reported) == expected


def test_previous_data_end_without_summary(tmp_path):
    assert cli.previous_data_end(str(tmp_path / "none"), REPORTED) == REPORTED


@pytest.mark.parametrize("artifact, alpha", [
    (None, 0.001), ({"params": {"alpha": 0.01}}, 0.01), ({"params": {"alpha": 0}}, 0.001),
    ({"params": {"alpha": -0.1}}, 0.001), ({"params": {"alpha": math.nan}}, 0.001),
    ({"params": {"alpha": math.inf}}, 0.001), ({"params": {"alpha": "0.02"}}, 0.02),
    ({"params": {"alpha": "many"}}, 0.001), ({"params": None}, 0.001),
])
def test_carried_alpha(artifact, alpha):
    assert cli._carried_alpha(artifact) == alpha


def test_params_like_clamps():
    assert cli._params_like(None, 0.9).alpha == pipeline.product_params(0.5).alpha
    assert cli._params_like({"params": {"alpha": 0.00001}}).alpha == pipeline.product_params(0.0001).alpha


def test_finite_json():
    tree = {"a": [1.0, math.nan, (2, math.inf)], "b": {"c": -math.inf}, "d": 3, "e": True}
    assert cli.finite_json(tree) == {"a": [1.0, None, [2, None]], "b": {"c": None}, "d": 3, "e": True}
    assert tree["a"][1] != tree["a"][1]
    numpy_values = {"i": np.int64(7), "b": np.bool_(True), "f": np.float32(1.5), "n": np.float32("nan"),
                    "g": np.float64("inf"), "arr": np.array([1.0, np.nan]), "ints": np.arange(2)}
    cleaned = cli.finite_json(numpy_values)
    assert cleaned == {"i": 7, "b": True, "f": 1.5, "n": None, "g": None, "arr": [1.0, None], "ints": [0, 1]}
    assert [type(cleaned[k]) for k in ("i", "b", "f")] == [int, bool, float]
    __import__("json").dumps(cleaned, allow_nan=False)


def test_read_of_a_dataset_without_usable_samples(tmp_path):
    from dataset_files import write_binary
    path = tmp_path / "d.kvd"
    write_binary(path, [("x", [1, 2], [math.nan, math.nan])])
    series, quality, plan = cli._read(str(path), pipeline.product_params(), None)
    assert plan.step == 0 and len(series["x"]) == 0 and quality["x"].rows_out == 0
    assert handover.read_summary(str(tmp_path / "d")) is None
