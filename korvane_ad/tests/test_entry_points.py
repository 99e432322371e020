"""The training and analysis entry points against real dataset and model files,
and the report runner's scripts end to end."""

import datetime
import json
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest
from dataset_files import write_binary

from korvane_ad import cli

MINUTE = 60_000
DAY = 1440 * MINUTE
T0 = 1_714_521_600_000          # 2024-05-01T00:00:00Z
PLANT = 10 * 1440 + 600         # day 10, 10:00, three hours
ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPTS = ROOT / "scripts" / "ai_report"
FAILURE_KEYS = ["ok", "analysisStatus", "statusReason", "generatedAtUtc"]


def iso(ms):
    instant = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return instant.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def tags(days=14, extra=False):
    n = days * 1440
    rng = np.random.default_rng(0)
    common = np.sin(np.arange(n) * 2 * np.pi / 1440) + rng.normal(scale=0.2, size=n)
    t = T0 + MINUTE * np.arange(n)
    out = []
    for j in range(4 if extra else 3):
        v = 10 * j + (j + 1) * common + rng.normal(scale=0.3, size=n)
        if j == 1:
            v[PLANT:PLANT + 180] += 8
        out.append((f"t{j}", t, v))
    return out


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The dataset and a model trained through day 10 by the training entry."""
    root = tmp_path_factory.mktemp("entry")
    write_binary(root / "data.kvd", tags())
    code, result = cli.train_model(str(root / "data.kvd"), str(root / "model.joblib"), until=iso(T0 + 10 * DAY))
    assert code == 0 and result["ok"] is True
    return root, result


def model_in(tmp_path, files):
    shutil.copy(files[0] / "model.joblib", tmp_path / "model.joblib")
    return str(tmp_path / "model.joblib")


def companions(model):
    return [os.path.exists(model + suffix) for suffix in ("", ".quarantine.json", ".summary.json")]


def test_training_result(files):
    root, result = files
    assert list(result)[:6] == ["ok", "trainedAtUtc", "sampleCount", "tagCount", "modelPath", "modelVersion"]
    assert result["sampleCount"] == 3 * 14 * 1440 and result["tagCount"] == 3
    assert result["threshold"] == result["calibration"]["threshold"] and "statusReason" not in result
    assert result["trainingWindow"]["trainEndMs"] <= T0 + 10 * DAY
    # Training keeps neither a quarantine file nor a summary.
    assert companions(str(root / "model.joblib")) == [True, False, False]


def test_no_artifact_retrains_and_leaves_the_continuation_files(tmp_path, files):
    model = str(tmp_path / "model.joblib")
    code, result = cli.analyze_dataset(str(files[0] / "data.kvd"), model, iso(T0 + 10 * DAY))
    assert code == 0 and result["ok"] is True and result["analysisStatus"] == "model_retrained"
    assert result["statusReason"].startswith("no model artifact exists yet")
    assert companions(model) == [True, True, True]
    assert result["comparison"]["current"]["boundaryUtc"] == iso(T0 + 10 * DAY)


def test_an_extra_dataset_tag_retrains_on_the_schema(tmp_path, files):
    write_binary(tmp_path / "data.kvd", tags(extra=True))
    code, result = cli.analyze_dataset(str(tmp_path / "data.kvd"), model_in(tmp_path, files), iso(T0 + 10 * DAY))
    assert code == 0 and result["analysisStatus"] == "model_retrained"
    assert result["statusReason"].startswith("the dataset has tags the model was not trained on (t3), retraining")
    assert "grid cells" not in result["statusReason"]


def test_retraining_with_too_little_data_writes_nothing(tmp_path):
    write_binary(tmp_path / "data.kvd", [("x", T0 + MINUTE * np.arange(5), np.arange(5.0))])
    model = str(tmp_path / "model.joblib")
    code, result = cli.analyze_dataset(str(tmp_path / "data.kvd"), model)
    assert code == 0 and list(result) == FAILURE_KEYS and result["ok"] is False
    assert result["analysisStatus"] == "insufficient_data"
    assert result["statusReason"].startswith("no model artifact exists yet; ")
    assert companions(model) == [False, False, False]
    code, result = cli.train_model(str(tmp_path / "data.kvd"), model)
    assert code == 1 and result["analysisStatus"] == "insufficient_data" and not os.path.exists(model)


@pytest.mark.parametrize("entry", ["train", "analyze"])
def test_unreadable_dataset(tmp_path, capsys, entry):
    (tmp_path / "data.kvd").write_bytes(b"KVDATA01 cut short")
    call = cli.train_model if entry == "train" else cli.analyze_dataset
    code, result = call(str(tmp_path / "data.kvd"), str(tmp_path / "model.joblib"))
    assert code == 1 and list(result) == FAILURE_KEYS and result["analysisStatus"] == "dataset_unreadable"
    assert capsys.readouterr().err.startswith("Could not read dataset file: ")


def test_unreadable_quarantine_is_reported_by_training(tmp_path, files):
    model = model_in(tmp_path, files)
    (tmp_path / "model.joblib.quarantine.json").write_text("{broken")
    code, result = cli.train_model(str(files[0] / "data.kvd"), model, until=iso(T0 + 10 * DAY))
    assert code == 0 and result["statusReason"] == "quarantine file unreadable, ignored"


def run_script(name, *arguments):
    return subprocess.run([sys.executable, str(SCRIPTS / name), *arguments], capture_output=True, text=True,
                          timeout=120, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})


@pytest.mark.skipif(shutil.which("unshare") is None, reason="needs unshare for a read-only mount")
def test_read_only_model_directory_fails_the_analysis(tmp_path, files):
    store = tmp_path / "store"
    store.mkdir()
    model = model_in(store, files)
    output = tmp_path / "analysis.json"
    flags = "-m" if os.geteuid() == 0 else "-rm"
    script = (f'mount --bind "{store}" "{store}" && mount -o remount,bind,ro "{store}" && exec "{sys.executable}" '
              f'"{SCRIPTS / "isolation_forest_analyze.py"}" --input "{files[0] / "data.kvd"}" --model "{model}" '
              f'--output "{output}" --from {iso(T0 + 10 * DAY)}')
    run = subprocess.run(["unshare", flags, "sh", "-c", script], capture_output=True, text=True, timeout=120)
    if "mount" in run.stderr and not output.exists():
        pytest.skip("no read-only bind mount here: " + run.stderr.strip())
    result = json.loads(output.read_text())
    assert run.returncode == 0 and list(result) == FAILURE_KEYS and result["analysisStatus"] == "analysis_failed"
    assert result["statusReason"].startswith("Analysis continuation state could not be saved: ")
    assert companions(model) == [True, False, False]


def test_the_scripts_as_the_report_runner_calls_them(tmp_path, files):
    """Train through day 10, analyse from day 10 and again a day later, then
    render both results with the report tool of the build tree."""
    data, model = str(files[0] / "data.kvd"), str(tmp_path / "model.joblib")
    train = run_script("isolation_forest_train.py", "--input", data, "--model", model, "--until", iso(T0 + 10 * DAY))
    assert train.returncode == 0, train.stderr
    assert json.loads(train.stdout.strip())["ok"] is True and train.stdout.count("\n") == 1
    results = []
    for day in (10, 11):
        output = tmp_path / f"analysis_{day}.json"
        run = run_script("isolation_forest_analyze.py", "--input", data, "--model", model, "--output", str(output),
                         "--from", iso(T0 + day * DAY))
        assert run.returncode == 0, run.stderr
        results.append(json.loads(output.read_text()))
    first, second = results
    assert first["ok"] is True and first["analysisStatus"] == "ok"
    (event,) = first["events"]
    assert event["leadingTag"] == "t1" and event["excursion"]["tag"] == "t1" and len(event["chart"]["tMs"]) > 10
    assert event["startUtc"] <= iso(T0 + (PLANT + 5) * MINUTE) < event["endUtc"]
    assert second["comparison"]["previous"] == first["comparison"]["current"]
    render = os.environ.get("KORVANE_RENDER_REPORT") or str(ROOT / "build" / "ai_report" / "render_report")
    if not os.path.exists(render):
        if os.environ.get("KORVANE_RENDER_REPORT"):
            pytest.fail(f"render_report not found at {render}")
        pytest.skip("render_report is not built")
    for day in (10, 11):
        out = tmp_path / f"report_{day}"
        rendered = subprocess.run([render, str(tmp_path / f"analysis_{day}.json"), str(out)], capture_output=True,
                                  text=True, timeout=60, env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
        assert rendered.returncode == 0, rendered.stderr
        assert (out / "report.html").stat().st_size > 0


@pytest.mark.parametrize("arguments", [["--input", "d"], ["--input", "d", "--model", "m", "--bogus", "x"]])
def test_bad_options_give_usage_and_exit_2(arguments):
    run = run_script("isolation_forest_analyze.py", *arguments)
    assert run.returncode == 2 and "usage:" in run.stderr and run.stdout == ""


def test_an_unwritable_output_removes_the_stale_result_and_prints_the_document(tmp_path):
    stale = tmp_path / "analysis.json"
    stale.mkdir()                       # a directory cannot be replaced by the result file
    (stale / "inside").write_text("old")
    run = run_script("isolation_forest_analyze.py", "--input", str(tmp_path / "missing.kvd"), "--model",
                     str(tmp_path / "m"), "--output", str(stale))
    assert run.returncode == 1 and "Could not write the analysis result" in run.stderr
    assert json.loads(run.stdout)["analysisStatus"] == "dataset_unreadable"
