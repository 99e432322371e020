"""The summary file beside a model and the comparison with the previous report."""

import json
import os
import pathlib
import shutil
import tempfile
import traceback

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


NOBODY = 65534


@pytest.fixture
def unprivileged_folder(tmp_path):
    """A folder of the user that `as_unprivileged_user` runs checks as: nobody's
    under /tmp when root (pytest's own base folder is closed to others)."""
    if os.geteuid() != 0:
        yield tmp_path
        return
    folder = pathlib.Path(tempfile.mkdtemp())
    os.chown(folder, NOBODY, NOBODY)
    yield folder
    shutil.rmtree(folder)


def as_unprivileged_user(check):
    """What check() returns (JSON values) where file permissions bind: in this
    process, or, when it is root (as CI runs), in a child dropped to nobody."""
    if os.geteuid() != 0:
        return check()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.setgroups([])
            os.setresgid(NOBODY, NOBODY, NOBODY)
            os.setresuid(NOBODY, NOBODY, NOBODY)
            os.write(write_end, json.dumps(check()).encode())
            status = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as answer:
        text = answer.read()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "the check as nobody failed (its traceback is above)"
    return json.loads(text)


def test_unwritable_directory_keeps_the_old_file(unprivileged_folder):
    (unprivileged_folder / "m.summary.json").write_text('{"format": 2, "old": true}')
    unprivileged_folder.chmod(0o500)

    def store():
        result = {}
        return handover.compare_and_store(result, str(unprivileged_folder / "m")), result["comparison"]["previous"]

    try:
        stored, previous = as_unprivileged_user(store)
    finally:
        unprivileged_folder.chmod(0o700)
    assert stored is False
    assert previous == {"format": 2, "old": True}
    assert json.loads((unprivileged_folder / "m.summary.json").read_text()) == {"format": 2, "old": True}
