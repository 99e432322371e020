import math
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
import scipy.linalg
from sklearn.linear_model import Ridge
from sklearn.neighbors import NearestNeighbors

from korvane_ad import relational, robust
from korvane_ad.relational import HealthyStates, PcaModel, ResidualModels, impute

NAN, INF = math.nan, math.inf
ROOT = Path(__file__).resolve().parents[2]


def states(n, tags, seed=0):
    """Correlated operating states: every tag follows two hidden drivers."""
    rng = np.random.default_rng(seed)
    drivers = rng.normal(size=(n, 2))
    mixing = rng.normal(size=(2, tags))
    return drivers @ mixing + 0.1 * rng.normal(size=(n, tags))


# --- imputation ------------------------------------------------------------

@pytest.mark.parametrize("Z, X, share", [
    ([[1.0, 2.0], [3.0, 4.0]], [[1.0, 2.0], [3.0, 4.0]], [1.0, 1.0]),
    ([[NAN, NAN], [1.0, 2.0]], [[0.0, 0.0], [1.0, 2.0]], [0.0, 1.0]),
    ([[1.0, NAN, 3.0, NAN]], [[1.0, 0.0, 3.0, 0.0]], [0.5]),
    ([[INF, -INF, NAN]], [[INF, -INF, 0.0]], [2 / 3]),
    (np.empty((3, 0)), np.empty((3, 0)), [1.0, 1.0, 1.0]),
    (np.empty((0, 4)), np.empty((0, 4)), []),
])
def test_impute(Z, X, share):
    Z = np.array(Z, dtype=float)
    before = Z.copy()
    got_X, got_share = impute(Z=Z)
    np.testing.assert_array_equal(got_X, X)
    np.testing.assert_allclose(got_share, share)
    assert got_share.dtype == np.float64 and got_X is not Z
    np.testing.assert_array_equal(Z, before)


# --- healthy states --------------------------------------------------------

def test_healthy_states_oracle_distances():
    training, calibration = states(1000, 5, seed=1), states(300, 5, seed=2)
    model = HealthyStates.fit(training, calibration, 0.9)
    sample = training[np.linspace(0, 999, 256, dtype=int)]
    assert model.points.shape == (320, 5)
    np.testing.assert_array_equal(model.points[:256], sample)
    np.testing.assert_array_equal(model.points[[0, 255, 256, 319]],
                                  [training[0], training[-1], calibration[0], calibration[-1]])

    oracle = NearestNeighbors(n_neighbors=1, metric="chebyshev")
    distance = oracle.fit(sample).kneighbors(calibration)[0][:, 0]
    assert model.norm == pytest.approx(np.quantile(distance ** 2, 0.9))

    probe = states(500, 5, seed=3)
    distance = oracle.fit(model.points).kneighbors(probe)[0][:, 0]
    result, supplemental = model.evidence(probe, np.ones(500, dtype=bool))
    np.testing.assert_allclose(result, distance ** 2 / model.norm)
    assert supplemental.shape == (500,) and (supplemental <= result * model.norm / model.recovery_norm).all()
    np.testing.assert_array_equal(model.ratios(probe, np.ones(500, dtype=bool)), result)


def test_healthy_states_row_thresholds():
    rng = np.random.default_rng(4)
    bad = np.array([[NAN, 0.0, 0.0], [INF, 0.0, 0.0]] * 5)
    assert len(HealthyStates.fit(rng.normal(size=(15, 3)), rng.normal(size=(20, 3)), 0.5).points) == 35
    assert HealthyStates.fit(np.r_[rng.normal(size=(14, 3)), bad], rng.normal(size=(40, 3)), 0.5) is None
    assert HealthyStates.fit(rng.normal(size=(40, 3)), np.r_[rng.normal(size=(19, 3)), bad], 0.5) is None


def test_healthy_states_calibrated_on_its_own_states_takes_the_floors():
    training = states(40, 3)
    model = HealthyStates.fit(training, training[:30], 0.99)
    assert (model.norm, model.recovery_norm) == (1e-6, 1e-6)


def test_healthy_states_discrepancies_by_tag():
    training = np.array([[10.0 * i, 0.0, 0.0] for i in range(20)])
    model = HealthyStates(training, 2.0, 0.5)
    probe = np.array([[30.0, 0.0, 0.0], [30.0, 3.0, 0.0], [30.0, 3.0, 1.0], [NAN, 0.0, 0.0], [50.0, 0.0, 0.0]])
    result, supplemental = model.evidence(probe, np.array([True, True, True, True, False]))
    np.testing.assert_allclose(result, [0.0, 4.5, 4.5, INF, INF])
    np.testing.assert_allclose(supplemental, [0.0, 0.0, 2.0, INF, INF])


def test_healthy_states_two_tags_have_no_supplemental_ratio():
    model = HealthyStates.fit(states(100, 2), states(50, 2, seed=5), 0.9)
    assert model.recovery_norm is None
    result, supplemental = model.evidence(states(10, 2, seed=6), np.ones(10, dtype=bool))
    assert supplemental is None and np.isfinite(result).all()
    assert HealthyStates.fit(states(100, 3), states(50, 3, seed=5), 0.9).recovery_norm > 0


def test_healthy_states_with_nothing_eligible_is_infinite():
    model = HealthyStates(states(40, 3), 1.0, 1.0)
    for probe, eligible in ((states(5, 3), np.zeros(5, dtype=bool)), (np.full((5, 3), NAN), np.ones(5, dtype=bool))):
        result, supplemental = model.evidence(probe, eligible)
        assert (result == INF).all() and (supplemental == INF).all()


def test_healthy_states_scored_in_blocks(monkeypatch):
    model = HealthyStates.fit(states(400, 4), states(100, 4, seed=7), 0.95)
    probe = states(1000, 4, seed=8)
    probe[::7, 1] = NAN
    eligible = np.arange(1000) % 5 != 0
    whole = model.evidence(probe, eligible)
    monkeypatch.setattr(relational, "_ROW_BLOCK", 37)
    for a, b in zip(whole, model.evidence(probe, eligible)):
        np.testing.assert_array_equal(a, b)


def test_healthy_states_refuses_a_quantile_that_is_not_a_number():
    with pytest.raises(TypeError, match="quantile"):
        HealthyStates.fit(states(40, 3), states(40, 3), "0.9")


# --- principal components --------------------------------------------------

@pytest.mark.parametrize("rows, tags, fits", [(100, 1, False), (19, 20, False), (20, 20, True),
                                              (14, 3, False), (15, 3, True)])
def test_pca_needs_enough_rows(rows, tags, fits):
    assert (PcaModel.fit(states(rows, tags)) is not None) == fits


def test_pca_refuses_an_infinite_state_instead_of_hanging():
    """LAPACK's SVD never returns on an infinity, so the check runs in a child
    under a time limit: a hang fails the test instead of the suite."""
    script = textwrap.dedent("""
        import numpy as np
        from korvane_ad.relational import PcaModel
        Z = np.random.default_rng(0).normal(size=(40, 4))
        Z[5, 2] = np.inf
        try:
            PcaModel.fit(Z)
        except np.linalg.LinAlgError as error:
            print("refused:", error)
    """)
    out = subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("refused: principal components need finite states"), out.stderr


def test_pca_components_match_an_uncentred_svd():
    Z = states(500, 6) + 3.0
    sparse = Z.copy()
    sparse[:40, :2] = NAN                   # a third missing: left out of the fit
    model = PcaModel.fit(sparse, variance=0.999)
    _, s, vt = scipy.linalg.svd(Z[40:], full_matrices=False)
    k = len(model.variances)
    assert k == int(np.searchsorted(np.cumsum(s ** 2) / np.sum(s ** 2), 0.999)) + 1
    np.testing.assert_allclose(np.abs(np.sum(model.components * vt[:k], axis=1)), 1.0, rtol=1e-9)
    np.testing.assert_allclose(model.variances, s[:k] ** 2 / 459)
    assert model.norm == {}


@pytest.mark.parametrize("kwargs, k", [
    ({"variance": 0.8}, 2), ({"variance": 0.9}, 3), ({"variance": 0.99}, 3),
    ({"variance": 0.99, "max_components": 1}, 1),
    ({"variance": 0.99, "rows_per_component": 40}, 2),
    ({"variance": 0.99, "rows_per_component": 1000}, 1),
])
def test_pca_component_count(kwargs, k):
    # Orthogonal columns with variance shares 0.5, 0.375, 0.0625, 0.0625.
    q = np.linalg.qr(np.random.default_rng(9).normal(size=(100, 4)))[0]
    Z = q * np.sqrt([0.5, 0.375, 0.0625, 0.0625])
    assert len(PcaModel.fit(Z, **kwargs).components) == k


@pytest.mark.filterwarnings("ignore:invalid value encountered in divide")
def test_pca_variance_floor():
    flat = PcaModel.fit(np.zeros((30, 3)))
    assert flat.components.shape == (1, 3) and flat.variances.tolist() == [1e-12]
    Z = np.repeat(states(30, 1), 3, axis=1)
    assert PcaModel.fit(Z, variance=1.5).variances[1] == 1e-12


def test_pca_statistics_split_the_energy_of_each_row():
    Z = states(400, 5)
    model = PcaModel.fit(Z, variance=0.9)
    stats = model.statistics(Z)
    assert list(stats) == ["t2", "spe"]
    k = len(model.variances)
    # Over the training rows each component's T² averages (n - 1) / n.
    assert np.mean(stats["t2"]) == pytest.approx(k * 399 / 400)
    projected = Z @ model.components.T
    np.testing.assert_allclose(stats["spe"] + np.sum(projected ** 2, axis=1), np.sum(Z ** 2, axis=1))


def test_pca_masks_rows_with_too_few_values():
    Z = states(100, 4)
    model = PcaModel.fit(Z)
    Z[0, :3] = NAN                          # share 0.25
    Z[1, :2] = NAN                          # share 0.5: scored
    Z[2, :] = NAN
    stats = model.statistics(Z)
    assert np.isnan(stats["t2"][[0, 2]]).all() and np.isnan(stats["spe"][[0, 2]]).all()
    assert np.isfinite(stats["t2"][1]) and np.isfinite(stats["spe"][1])
    contributions = model.contributions(Z)
    assert np.isfinite(contributions).all() and (contributions[2] == 0.0).all()


def test_pca_contributions_locate_the_tag():
    components = np.array([[0.6, 0.8, 0.0]])
    model = PcaModel(components, np.array([4.0]))
    inside, outside = 2.0 * components[0], np.array([0.0, 0.0, 3.0])
    np.testing.assert_allclose(model.contributions(np.array([inside, outside])),
                               [[0.36, 0.64, 0.0], [0.0, 0.0, 9.0]], atol=1e-12)
    np.testing.assert_allclose(model.statistics(np.array([inside, outside]))["t2"], [1.0, 0.0])
    model.norm = {"t2": 2.0, "spe": 3.0}
    np.testing.assert_allclose(model.contributions(np.array([inside, outside])),
                               [[0.18, 0.32, 0.0], [0.0, 0.0, 3.0]], atol=1e-12)


def test_pca_calibrate_sets_the_two_limits():
    Z = states(300, 4)
    model = PcaModel.fit(Z)
    model.norm["other"] = 5.0
    model.calibrate(Z, 0.99)
    stats = model.statistics(Z)
    assert model.norm == {"other": 5.0, "t2": robust.tail_limit(stats["t2"], 0.99),
                          "spe": robust.tail_limit(stats["spe"], 0.99)}


def test_pca_scored_in_blocks(monkeypatch):
    Z = states(500, 6)
    Z[::3, 2] = NAN
    model = PcaModel.fit(Z)
    stats, contributions = model.statistics(Z), model.contributions(Z)
    monkeypatch.setattr(relational, "_ROW_BLOCK", 64)
    blocked = model.statistics(Z)
    for name in stats:
        np.testing.assert_allclose(blocked[name], stats[name], rtol=1e-12)
    np.testing.assert_allclose(model.contributions(Z), contributions, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("kwargs", [{"variance": "0.9"}, {"max_components": None}, {"rows_per_component": "3"}])
def test_pca_refuses_non_numbers(kwargs):
    with pytest.raises(TypeError, match=next(iter(kwargs))):
        PcaModel.fit(states(50, 3), **kwargs)


# --- residual regressions --------------------------------------------------

@pytest.mark.parametrize("rows, tags, fits", [(100, 1, False), (14, 3, False), (15, 2, True)])
def test_residual_models_need_enough_rows(rows, tags, fits):
    assert (ResidualModels.fit(states(rows, tags)) is not None) == fits


@pytest.mark.parametrize("k", [0, 2, 5])
def test_residual_models_match_sklearn_ridge(k):
    Z = states(200, 4) + 5.0
    model = ResidualModels.fit(Z, k=k, ridge=0.05)
    assert model.norm == 1.0
    for j, (idx, beta) in enumerate(zip(model.partners, model.coefs)):
        assert len(idx) == min(k, 3) and j not in idx and idx.dtype == np.int64
        if len(idx) == 0:
            assert beta.tolist() == pytest.approx([Z[:, j].mean()])
            continue
        oracle = Ridge(alpha=0.05 * 200, fit_intercept=True, solver="cholesky").fit(Z[:, idx], Z[:, j])
        np.testing.assert_allclose(beta[:-1], oracle.coef_, rtol=1e-8)
        assert beta[-1] == pytest.approx(oracle.intercept_, rel=1e-8)


def test_residual_partners_follow_the_step_changes():
    rng = np.random.default_rng(11)
    drive = np.cumsum(rng.normal(size=300))
    Z = np.column_stack([drive + 0.1 * rng.normal(size=300), rng.normal(size=300),
                         2 * drive + 0.1 * rng.normal(size=300)])
    model = ResidualModels.fit(Z, k=1)
    assert model.partners[0].tolist() == [2] and model.partners[2].tolist() == [0]


def test_residual_sigma_floors():
    rng = np.random.default_rng(12)
    x = rng.normal(size=50)
    x = (x - x.mean()) / x.std()
    Z = np.column_stack([x, 2 * x + 3, np.zeros(50)])
    model = ResidualModels.fit(Z, k=1, ridge=0.0)
    assert model.sigma[1] == pytest.approx(0.2)         # exact fit: 0.1 x standard deviation 2
    assert model.sigma[2] == pytest.approx(0.1)         # all zero: 0.1 x 1.0
    np.testing.assert_allclose(model.coefs[2], 0.0, atol=1e-12)


def test_residual_models_fall_back_to_least_squares_when_singular():
    x = states(60, 2)
    Z = np.column_stack([x[:, 0] + x[:, 1], x[:, 0], x[:, 0]])
    model = ResidualModels.fit(Z, k=2, ridge=0.0)
    assert np.isfinite(np.concatenate(model.coefs)).all()
    assert np.nanmax(model.residuals(Z)) < 50


def test_residuals_read_missing_partners_as_zero():
    model = ResidualModels([np.array([1]), np.array([0])], [np.array([2.0, 1.0]), np.array([0.5, 0.0])],
                           np.array([0.5, 2.0]))
    Z = np.array([[5.0, 2.0, 7.0], [5.0, NAN, 1.0], [NAN, 4.0, 1.0]])
    np.testing.assert_allclose(model.residuals(Z), [[0.0, 0.25, NAN], [8.0, NAN, NAN], [NAN, 2.0, NAN]])


def test_residual_calibrate_replaces_the_norm():
    Z = states(200, 4)
    model = ResidualModels.fit(Z)
    model.calibrate(Z, 0.99)
    assert model.norm == robust.tail_limit(model.residuals(Z), 0.99)
    model.calibrate(Z, 0.5)
    assert model.norm == robust.tail_limit(model.residuals(Z), 0.5)


def test_residuals_flag_a_broken_relation():
    Z = states(600, 5)
    model = ResidualModels.fit(Z[:400])
    model.calibrate(Z[:400], 0.99)
    window = Z[400:].copy()
    window[100:, 3] += 5.0
    scaled = model.residuals(window) / model.norm
    assert np.nanmax(scaled[:100]) < 2.0
    assert np.median(scaled[100:, 3]) > 3.0


@pytest.mark.parametrize("kwargs", [{"k": "5"}, {"ridge": None}])
def test_residual_models_refuse_non_numbers(kwargs):
    with pytest.raises(TypeError, match=next(iter(kwargs))):
        ResidualModels.fit(states(50, 3), **kwargs)
