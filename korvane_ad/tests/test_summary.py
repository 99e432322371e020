"""The summary file beside a model and the comparison with the previous report."""

import json
import os

import pytest

from korvane_ad import handover

RESULT = {"spikeCount": 3, "period": {"fromUtc": "2024-05-01T00:00:00.000Z", "toUtc": "2024-05-01T00:01:30.500Z",
                                      "fromMs": 0, "toMs": 90_500},
          "events": [{"durationSeconds": 10.7, "leadingTag": "B", "ongoing": True},
                     {"durationSeconds": 20.6, "leadingTag": "A"}, {"leadingTag": "B"}, {"leadingTag": ""}]}
WINDOW = {"reportedUtc": "2024-05-01T00:00:00.000Z", "boundaryUtc": "2024-04-30T23:00:00.000Z"}


def test_summary_record():
    assert handover.summarize(RESULT, WINDOW) == {
        "format": 2, **WINDOW, "periodFromUtc": "2024-05-01T00:00:00.000Z", "periodToUtc": "2024-05-01T00:01:30.500Z",
        "periodSeconds": 90, "incidentCount": 4, "alarmSeconds": 31, "ongoingCount": 1, "spikeCount": 3,
        "signals": ["A", "B"]}
    empty = handover.summarize({})
    assert list(empty) == ["format", "periodFromUtc", "periodToUtc", "periodSeconds", "incidentCount",
                           "alarmSeconds", "ongoingCount", "spikeCount", "signals"]
    assert (empty["periodFromUtc"], empty["periodSeconds"], empty["incidentCount"], empty["signals"]) == (None, 0, 0, [])
    many = handover.summarize({"events": [{"leadingTag": f"t{k:02}"} for k in reversed(range(60))]})
    assert many["signals"] == [f"t{k:02}" for k in range(50)]
    # A window entry named like a computed one keeps its place, the computed value wins.
    assert list(handover.summarize({}, {"spikeCount": 9, "format": 1}).items())[:2] == [("format", 1),
                                                                                         ("spikeCount", 0)]


@pytest.mark.parametrize("period, seconds", [({"fromMs": None, "toMs": 5}, 0), ({"fromMs": 0, "toMs": 90_500}, 90),
                                             ({"fromMs": 10, "toMs": 0}, 0), ({"fromMs": 0.0, "toMs": 5_000}, 0)])
def test_period_seconds(period, seconds):
    assert handover._period_seconds(period) == seconds


def test_first_and_second_analysis(tmp_path):
    model = str(tmp_path / "model.joblib")
    first = {"events": [{"leadingTag": "Kessel\u00fc\U0001F525", "durationSeconds": 60}]}
    assert handover.compare_and_store(first, model, WINDOW) is True
    assert first["comparison"]["previous"] is None
    data = (tmp_path / "model.joblib.summary.json").read_bytes()
    assert data.startswith(b'{"format": 2, "reportedUtc": ') and b"\n" not in data
    assert b'"signals": ["Kessel\\u00fc\\ud83d\\udd25"]}' in data and data.isascii()
    second = {}
    handover.compare_and_store(second, model)
    assert list(second["comparison"]) == ["current", "previous"]
    assert second["comparison"]["previous"] == first["comparison"]["current"]


@pytest.mark.parametrize("content", [b'{"format": 1}', b'{"signals": []}', b'[{"format": 2}]', b'{"format": 2, "sig',
                                     b'{"format": 2, "x": "\xff"}', b'\xef\xbb\xbf{"format": 2}', b"[" * 100_000])
def test_unusable_stored_summary_reads_as_none_and_is_replaced(tmp_path, content):
    model = str(tmp_path / "m")
    (tmp_path / "m.summary.json").write_bytes(content)
    assert handover.read_summary(model) is None
    result = {}
    handover.compare_and_store(result, model)
    assert result["comparison"]["previous"] is None
    assert json.loads((tmp_path / "m.summary.json").read_text())["format"] == 2


def test_format_two_as_float_is_accepted(tmp_path):
    (tmp_path / "m.summary.json").write_text('{"format": 2.0, "extra": 1}')
    assert handover.read_summary(str(tmp_path / "m")) == {"format": 2.0, "extra": 1}


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into a read-only directory")
def test_unwritable_directory_keeps_the_old_file(tmp_path):
    (tmp_path / "m.summary.json").write_text('{"format": 2, "old": true}')
    tmp_path.chmod(0o500)
    try:
        result = {}
        assert handover.compare_and_store(result, str(tmp_path / "m")) is False
        assert result["comparison"]["previous"] == {"format": 2, "old": True}
    finally:
        tmp_path.chmod(0o700)
    assert json.loads((tmp_path / "m.summary.json").read_text()) == {"format": 2, "old": True}
