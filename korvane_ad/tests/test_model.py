import numpy as np
import pytest
from training_doubles import history, quality_of

from korvane_ad import lifecycle, model, pipeline, reference
from korvane_ad.model import AssetModel, Params, held_cells, nanmax_rows, native_step, schema_hash
from korvane_ad.series import TagSeries

MINUTE = 60_000


def correlated(days=14, seed=0, shift=0.0):
    """Three tags that follow one slow common signal, sampled every minute."""
    rng = np.random.default_rng(seed)
    n = days * 1440
    common = np.sin(np.arange(n) * 2 * np.pi / 1440) + rng.normal(scale=0.2, size=n)
    return history({f"t{j}": 10 * j + (j + 1) * common + rng.normal(scale=0.3, size=n) + shift for j in range(3)},
                   step=MINUTE)


@pytest.fixture(scope="module")
def trained():
    series = correlated()
    end = pipeline.bounds(series)[1]
    return series, pipeline.train(series, quality_of(series), pipeline.product_params(0.01), end + 1, None, True)


def test_params_follow_alpha():
    params = Params(alpha=0.01)
    assert params.norm_quantile == 0.99 and params.full_calibration_cells == 1000
    assert Params(alpha=0.001).full_calibration_cells == 10000
    assert params.to_dict()["alpha"] == 0.01 and params.event.open_n >= params.event.open_k
    with pytest.raises(ValueError):
        Params(alpha=0.0)


def test_calibration_data_exceeds_the_threshold_at_about_alpha(trained):
    series, artifact = trained
    fitted = artifact["model"]
    first, last = fitted.calibration_span_ms
    scored = fitted.score_aligned(fitted.align(series))
    cells = scored.cell_of(np.array([first, last]))
    fused = scored.fused[cells[0]:cells[1] + 1]
    assert 0.005 <= np.mean(fused > fitted.threshold) <= 0.02
    assert fitted.close_threshold <= fitted.threshold and set(scored.channels) == {"local", "t2", "spe", "resid",
                                                                                     "healthy"}
    # the same process on other days alarms about as rarely
    fresh = correlated(seed=9)
    assert np.nanmean(fitted.score_aligned(fitted.align(fresh)).fused > fitted.threshold) < 0.05


def test_tier_and_maturity_follow_the_cell_counts(trained):
    _, artifact = trained
    fitted, maturity = artifact["model"], artifact["maturity"]
    assert fitted.step == MINUTE and fitted.names == ["t0", "t1", "t2"]
    assert maturity["fitCells"] + maturity["calibrationCells"] == 14 * 1440
    assert maturity["fitCells"] == int(0.7 * (14 * 1440 - 1)) + 1
    assert maturity["tier"] == model.CALIBRATED and maturity["baseWindow"] == 1440
    assert artifact["calibration"] == {"cells": maturity["calibrationCells"], "threshold": fitted.threshold}
    assert artifact["baselineTrust"] == "verified"


@pytest.mark.parametrize("cells, tier", [(14 * 1440, model.UNVERIFIED), (144, model.PROVISIONAL)])
def test_short_baselines_get_a_lower_tier(cells, tier):
    series = {k: TagSeries(k, s.t_ms[:cells], s.v[:cells]) for k, s in correlated().items()}
    end = pipeline.bounds(series)[1]
    artifact = pipeline.train(series, quality_of(series), pipeline.product_params(0.001), end + 1, None, True)
    fitted = artifact["model"]
    assert fitted.tier == tier and artifact["baselineTrust"] == "unverified"
    if tier == model.UNVERIFIED:
        first, last = fitted.calibration_span_ms
        scored = fitted.score_aligned(fitted.align(series))
        cells = scored.cell_of(np.array([first, last]))
        assert fitted.threshold == pytest.approx(np.nanmax(scored.fused[cells[0]:cells[1] + 1]))
    else:
        assert list(fitted.score_aligned(fitted.align(series)).channels) == ["local"]


def test_artifact_round_trip(trained, tmp_path):
    series, artifact = trained
    assert list(artifact) == ["format", "model", "tags", "trainedAtUtc", "params", "schemaHash", "stepMs",
                              "resolution", "window", "baselineTrust", "baselineTrustReason", "modelVersion",
                              "tagStatus", "calibration", "maturity", "reference", "quality", "dependencies",
                              "normalRanges"]
    path = str(tmp_path / "model.joblib")
    lifecycle.save_artifact(artifact, path)
    loaded, why = lifecycle.load_artifact(path)
    assert why == "" and lifecycle.artifact_problem(loaded) == ""
    before, after = artifact["model"], loaded["model"]
    assert after.tier == before.tier and after.params == before.params and after.recovery_state is None
    grid = before.align(series)
    np.testing.assert_array_equal(after.score_aligned(grid).fused, before.score_aligned(grid).fused)
    np.testing.assert_array_equal(after.healthy_evidence(grid)[0], before.healthy_evidence(grid)[0])


def test_recent_shift(trained):
    series, artifact = trained
    fitted = artifact["model"]
    end = pipeline.bounds(series)[1]
    assert reference.recent_shift(fitted, series, end + 1, end + 10 * MINUTE) is None
    quiet = reference.recent_shift(fitted, series, end - 2 * 1440 * MINUTE, end + 1)
    assert len(quiet) == 1 and quiet[0] < 0.05
    later = correlated(days=16)
    moved = {k: TagSeries(k, s.t_ms, np.where(s.t_ms > end, s.v + 5 * (j + 1), s.v))
             for j, (k, s) in enumerate(later.items())}
    assert reference.recent_shift(fitted, moved, end + 1, pipeline.bounds(moved)[1] + 1)[0] > 0.5


def test_refresh_holds_a_real_reference_against_shifted_data(trained):
    series, artifact = trained
    end = pipeline.bounds(series)[1]
    later = correlated(days=16, shift=0.0)
    moved = {k: TagSeries(k, s.t_ms, np.where(s.t_ms > end, s.v + 5 * (j + 1), s.v))
             for j, (k, s) in enumerate(later.items())}
    out = pipeline.refresh(moved, quality_of(moved), pipeline.product_params(0.01), pipeline.bounds(moved)[1] + 1,
                           None, True, artifact)
    assert out["reference"]["state"] == reference.HELD and out["model"] is artifact["model"]
    assert out["reference"]["reason"].endswith("% of the data since the reference is shifted from it")


def test_helpers():
    assert np.array_equal(nanmax_rows(np.array([[1, np.nan], [np.nan, np.nan], [3, 2]])), [1, np.nan, 3],
                          equal_nan=True)
    assert np.isnan(nanmax_rows(np.empty((2, 0)))).all()
    series = history({"a": [1, 2, 3], "b": [1, 2]}, step=1000)
    assert native_step(series, Params(alpha=0.01)) == 1000 and native_step({}, Params(alpha=0.01)) == 1
    assert held_cells(series["a"], 1000, 3.0) == 2 and held_cells(series["a"], 60_000, 3.0) == 0
    assert schema_hash(["a", "b"]) == schema_hash(["a", "b"]) != schema_hash(["a", "c"])
    fresh = AssetModel(Params(alpha=0.01))
    assert fresh.names == [] and fresh.pending_recovery_state is None and fresh.healthy_states is None
    assert fresh.fit(history({"a": [1.0] * 10}), span_ms=10_000).names == []
