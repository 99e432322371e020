import tracemalloc

import numpy as np
import pytest

from korvane_ad.temporal import baseline, causal_mean_std, ffill, kth_of_last_n, window_cusum


def _series(n, seed, gaps=0.1):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).cumsum() * 0.1 + rng.normal(size=n)
    x[rng.random(n) < gaps] = np.nan
    return x


def _windows(x, w):
    return [x[max(0, i - w + 1) : i + 1] for i in range(len(x))]


def _ref_moments(x, w):
    means, stds = [], []
    for win in _windows(x, w):
        win = win[np.isfinite(win)]
        means.append(win.mean() if win.size else np.nan)
        stds.append(win.std() if win.size else np.nan)
    return np.array(means), np.array(stds)


def _ref_kth(x, k, n):
    out = []
    for win in _windows(x, n):
        win = np.sort(win[~np.isnan(win)])[::-1]
        out.append(win[k - 1] if win.size >= k else np.nan)
    return np.array(out)


def _ref_cusum(dev, k, memory):
    out = []
    for i, d in enumerate(dev):
        if not np.isfinite(d):
            out.append(np.nan)
            continue
        best = 0.0
        for start in range(max(0, i - memory + 1), i + 1):
            run = dev[start : i + 1]
            run = run[np.isfinite(run)]
            best = max(best, (run - k).sum(), (-run - k).sum())
        out.append(best)
    return np.array(out)


def test_ffill():
    x = np.array([np.nan, 1.0, np.nan, np.nan, 3.0, np.inf, np.nan])
    out = ffill(x)
    np.testing.assert_array_equal(out, [np.nan, 1, 1, 1, 3, np.inf, np.inf])
    assert np.isnan(x[2]) and ffill([]).shape == (0,)


@pytest.mark.parametrize("window", [1, 3, 17, 500])
def test_trailing_mean_and_std_match_a_direct_computation(window):
    x = _series(300, window)
    x[:4] = np.nan
    x[100:140] = np.nan
    mean, std = causal_mean_std(x, window)
    ref_mean, ref_std = _ref_moments(x, window)
    np.testing.assert_allclose(mean, ref_mean, atol=1e-9)
    np.testing.assert_allclose(std, ref_std, atol=1e-6)
    np.testing.assert_allclose(baseline(x, window), ref_mean, atol=1e-9)


def test_moments_of_a_constant_far_from_zero_have_no_negative_or_noisy_spread():
    x = np.full(5000, 1e6)
    x[2500:] = 1e6 + 1.0
    mean, std = causal_mean_std(x, 10)
    assert np.all(std >= 0) and np.max(std[:2500]) < 1e-3 and np.max(std[2510:]) < 1e-3
    assert mean[-1] == pytest.approx(1e6 + 1.0)


def test_infinite_cells_do_not_poison_later_windows():
    x = np.ones(50)
    x[10] = np.inf
    mean, std = causal_mean_std(x, 5)
    np.testing.assert_array_equal(mean, np.ones(50))
    np.testing.assert_array_equal(std, np.zeros(50))


@pytest.mark.parametrize("k, n", [(1, 1), (2, 3), (3, 5), (5, 5), (1, 8)])
def test_kth_of_last_n_matches_a_direct_computation(k, n):
    x = _series(200, k * 10 + n, gaps=0.2)
    np.testing.assert_array_equal(kth_of_last_n(x, k, n), _ref_kth(x, k, n))


def test_kth_of_last_n_keeps_minus_infinity_and_checks_k():
    x = np.array([-np.inf, 5.0, -np.inf, 6.0])
    np.testing.assert_array_equal(kth_of_last_n(x, 2, 3), [np.nan, -np.inf, -np.inf, 5.0])
    for k, n in [(0, 3), (4, 3), (1, 0)]:
        with pytest.raises(ValueError):
            kth_of_last_n(x, k, n)
    with pytest.raises(TypeError, match="n must be a number"):
        kth_of_last_n(x, 1, "3")


@pytest.mark.parametrize("k, memory", [(0.5, 1), (0.5, 4), (0.2, 30), (1.0, 1000), (-0.1, 7)])
def test_window_cusum_matches_a_direct_computation(k, memory):
    dev = _series(120, memory, gaps=0.05)
    dev[60:75] += 2.0
    np.testing.assert_allclose(window_cusum(dev, k, memory), _ref_cusum(dev, k, memory), atol=1e-9)


def test_window_cusum_edge_values():
    dev = np.array([1.0, 2.0, np.nan, 3.0])
    out = window_cusum(dev, 0.5, 0)
    np.testing.assert_array_equal(out, [0, 0, np.nan, 0])
    assert np.isnan(window_cusum(dev, np.nan, 3)).all()
    assert window_cusum(dev, 0.5, 3.9)[1] == window_cusum(dev, 0.5, 3)[1]
    with pytest.raises(ValueError, match="memory"):
        window_cusum(dev, 0.5, -1)


def test_results_are_new_arrays():
    x = np.array([1.0, 2.0, 3.0])
    for out in [ffill(x), baseline(x, 2), window_cusum(x, 0.0, 3), kth_of_last_n(x, 1, 1), *causal_mean_std(x, 2)]:
        assert not np.shares_memory(out, x)


@pytest.mark.parametrize(
    "call",
    [
        lambda x: baseline(x, 1440),
        lambda x: causal_mean_std(x, 1440),
        lambda x: kth_of_last_n(x, 3, 5),
        lambda x: window_cusum(x, 0.5, len(x)),
        ffill,
    ],
)
def test_memory_stays_linear_for_a_year_of_minutes(call):
    x = _series(525_600, 3)
    tracemalloc.start()
    try:
        call(x)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # A window matrix would take gigabytes; a handful of series-long arrays is enough.
    assert peak < 12 * x.nbytes


@pytest.mark.parametrize("function", [baseline, causal_mean_std])
def test_windows_must_be_positive(function):
    with pytest.raises(ValueError, match="window"):
        function(np.ones(3), 0)


def test_series_must_be_one_dimensional():
    with pytest.raises(ValueError, match="one-dimensional"):
        ffill(np.ones((2, 2)))
